// A keyboard key badge.
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: hint

    property string key: ""
    readonly property real labelSize: 11

    implicitWidth: Math.max(22, label.implicitWidth + 10)
    implicitHeight: Math.max(20, label.implicitHeight)
    radius: 5
    color: OV.alpha(OV.primary, 0.07)

    Text {
        id: label
        anchors.centerIn: parent
        text: OV.text(hint.key)
        font.pointSize: hint.labelSize
        font.weight: Font.DemiBold
        color: OV.secondary
    }
}
