// A horizontal slider: the track with its filled part in the accent and a
// round knob.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Slider {
    id: control

    implicitWidth: 200
    implicitHeight: 20

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: OV.alpha(OV.primary, 0.14)
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.enabled ? OV.accent : OV.alpha(OV.primary, 0.3)
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 8
        color: control.pressed ? Qt.darker(OV.surface, 1.05) : OV.surface
        border.width: 1
        border.color: OV.alpha(OV.primary, 0.2)
    }
}
