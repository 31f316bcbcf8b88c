// A small linear progress bar: `value` from 0 to 1 in `tint` on a faint
// track.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: bar
    property real value: 0
    property color tint: OV.accent
    property int animation: 0  // ms over which a change of the value moves
    implicitHeight: 4
    implicitWidth: 100

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: OV.alpha(OV.primary, 0.1)
    }
    Rectangle {
        height: parent.height
        radius: height / 2
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        color: bar.tint
        Behavior on width  {
            enabled: bar.animation > 0
            NumberAnimation {
                duration: bar.animation
                easing.type: Easing.Linear
            }
        }
    }
}
