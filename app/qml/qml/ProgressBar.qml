// A linear progress bar: the filled part of `value` (0 to 1) in the accent
// over a faint track.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.ProgressBar {
    id: control

    implicitWidth: 200
    implicitHeight: 6

    background: Rectangle {
        radius: height / 2
        color: OV.alpha(OV.primary, 0.1)
    }
    contentItem: Item {
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: OV.accent
        }
    }
}
