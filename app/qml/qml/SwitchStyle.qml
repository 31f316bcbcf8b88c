// An on/off switch: the track in the accent while on, with its label
// before it when there is one (none: the switch alone). Disabled, it is
// faded and takes no clicks.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Switch {
    id: control

    readonly property real labelSize: 13

    implicitWidth: (text.length > 0 ? label.implicitWidth + spacing : 0) + 32
    implicitHeight: 20
    spacing: 8
    padding: 0
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        x: control.width - width
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 18
        radius: 9
        color: control.checked ? OV.accent : OV.alpha(OV.primary, 0.16)
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            radius: 7
            color: "white"
            border.width: 1
            border.color: OV.alpha("black", 0.12)
        }
    }
    contentItem: Text {
        id: label
        visible: control.text.length > 0
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        font.pointSize: control.labelSize
        color: OV.primary
        verticalAlignment: Text.AlignVCenter
    }
}
