// The tile at the head of a clipboard row: the entry's image, its first
// file's icon or its kind's symbol, 30 points square with rounded corners.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Clipboard 1.0

Item {
    id: tile
    required property ClipPresentation clip
    width: 30
    height: 30

    Rectangle {
        id: wash
        anchors.fill: parent
        radius: 8
        visible: tile.clip.symbol.length > 0
        color: OV.alpha(OV.primary, 0.06)
        Image {
            objectName: "clipSymbol"
            anchors.centerIn: parent
            width: 14
            height: 14
            sourceSize: Qt.size(28, 28)
            fillMode: Image.PreserveAspectFit
            smooth: true
            source: wash.visible ? "image://symbol/" + tile.clip.symbol + "?color=" + encodeURIComponent(OV.secondary.toString()) : ""
        }
    }

    // The image fills the tile, clipped by its rounded corners.
    Rectangle {
        anchors.fill: parent
        radius: 8
        clip: true
        color: "transparent"
        visible: tile.clip.imageUrl.toString().length > 0
        Image {
            objectName: "clipImage"
            anchors.fill: parent
            cache: false
            asynchronous: false
            fillMode: Image.PreserveAspectCrop
            sourceSize: Qt.size(60, 60)
            source: tile.clip.imageUrl
        }
    }

    Image {
        objectName: "clipFileIcon"
        anchors.fill: parent
        anchors.margins: 2
        visible: tile.clip.fileIconUrl.toString().length > 0
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(52, 52)
        cache: false
        source: tile.clip.fileIconUrl
    }
}
