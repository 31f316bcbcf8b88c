// A title followed by its icon at 9 points, 3 points after it, centred on
// one line.
import QtQuick
import Ostravane.Design 1.0

Row {
    id: label

    property string title: ""
    property string icon: ""
    property color color: OV.secondary
    property real labelSize: 12

    spacing: 3

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.title
        font.pointSize: label.labelSize
        color: label.color
    }
    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.icon
        size: 9
        tint: label.color
    }
}
