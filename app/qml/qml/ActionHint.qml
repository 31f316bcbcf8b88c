// An action's name followed by its key.
import QtQuick
import Ostravane.Design 1.0

Row {
    id: hint

    property string title: ""
    property string key: ""

    spacing: 7

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: OV.text(hint.title)
        font.pointSize: 13
        font.weight: Font.Medium
        color: OV.primary
    }
    KeyHint {
        anchors.verticalCenter: parent.verticalCenter
        key: hint.key
    }
}
