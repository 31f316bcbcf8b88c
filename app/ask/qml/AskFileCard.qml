// One file or folder an answer names: its poster or its kind's icon, its
// name over where it lies, its kind and the "More actions" menu. A click
// anywhere but the button previews; a right click opens the same menu; it
// drags out as the file when it has a place. `card` is card_view's map.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Rectangle {
    id: root
    property var card: ({})
    // The poster's image URL ("" for none).
    property string poster: ""
    property url fileUrl
    signal act(string action)
    objectName: "fileCard"
    readonly property bool hovering: hover.hovered
    implicitHeight: Math.max(32, texts.implicitHeight) + 14
    implicitWidth: 420
    radius: 11
    color: OV.alpha(OV.primary, hovering ? 0.07 : 0.035)
    border.width: 1
    border.color: OV.hairline
    Accessible.role: Accessible.Button
    Accessible.name: card.accessibleName ?? ""
    Accessible.onPressAction: root.act("preview")

    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: root.act("preview")
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: popup.open()
    }
    FileDrag {
        objectName: "cardDrag"
        anchors.fill: parent
        url: root.card.drags === true ? root.fileUrl : ""
    }
    Item {
        id: thumb
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 50
        height: 32
        Rectangle {
            objectName: "cardPoster"
            visible: root.poster.length > 0
            anchors.centerIn: parent
            width: 50
            height: 30
            radius: 5
            clip: true
            color: "transparent"
            border.width: 1
            border.color: OV.alpha(OV.primary, 0.08)
            Image {
                objectName: "cardPosterImage"
                anchors.fill: parent
                fillMode: Image.PreserveAspectCrop
                source: root.poster
            }
        }
        Image {
            objectName: "cardIcon"
            visible: root.poster.length === 0
            anchors.centerIn: parent
            width: 30
            height: 30
            sourceSize: Qt.size(60, 60)
            fillMode: Image.PreserveAspectFit
            source: "image://fileicon/" + encodeURIComponent(root.card.icon ?? "application-x-generic")
        }
    }
    Column {
        id: texts
        anchors.left: thumb.right
        anchors.leftMargin: 12
        anchors.right: kindText.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "cardName"
            width: parent.width
            maximumLineCount: 1
            elide: Text.ElideMiddle
            text: root.card.name ?? ""
            font.pointSize: 13.5
            font.weight: Font.Medium
            color: OV.primary
        }
        Text {
            objectName: "cardLocation"
            visible: text.length > 0
            width: parent.width
            maximumLineCount: 1
            elide: Text.ElideMiddle
            text: root.card.location ?? ""
            font.pointSize: 12
            color: OV.secondary
        }
    }
    Text {
        id: kindText
        objectName: "cardKind"
        anchors.right: more.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.card.kind ?? ""
        font.pointSize: 12
        color: OV.secondary
    }
    T.AbstractButton {
        id: more
        objectName: "cardMore"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        hoverEnabled: true
        onClicked: popup.open()
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: OV.text("More actions for %@").replace("%@", root.card.name ?? "")
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: "ellipsis"
                size: 12
                tint: OV.secondary
            }
        }
        Tip {
            text: OV.text("More actions")
            shown: more.hovered
        }
    }
    Tip {
        text: root.card.tooltip ?? ""
        shown: root.hovering && !more.hovered && !popup.visible
    }
    PopupMenu {
        id: popup
        x: root.width - width
        y: root.height + 2
        entries: root.card.menu ?? []
        onTriggered: action => root.act(action)
    }
}
