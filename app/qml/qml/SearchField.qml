// The plain search field: the single-line field with a magnifying glass
// before the text.
import QtQuick
import Ostravane.Design 1.0

FieldStyle {
    id: control

    implicitHeight: 28
    leftPadding: 28

    Symbol {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        name: "magnifyingglass"
        size: 13
        tint: OV.secondary
    }
}
