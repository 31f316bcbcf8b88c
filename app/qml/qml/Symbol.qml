// A symbol of the catalog by name, drawn in one colour at `size` points.
import QtQuick

Image {
    id: root
    property string name: ""
    property color tint: "black"
    property real size: 14
    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: name.length > 0 ? "image://symbol/" + name + "?color=" + encodeURIComponent(tint.toString()) : ""
}
