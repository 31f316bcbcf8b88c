// The busy spinner: an arc turning while `running`, 16 points by default
// (`small`: 12, the launcher's and the chat's).
import QtQuick
import QtQuick.Shapes
import Ostravane.Design 1.0

Item {
    id: spinner

    property bool running: true
    property bool small: false
    readonly property real size: small ? 12 : 16

    implicitWidth: size
    implicitHeight: size
    visible: running

    Shape {
        id: arc
        anchors.fill: parent
        RotationAnimator on rotation  {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
        ShapePath {
            strokeColor: OV.secondary
            strokeWidth: spinner.small ? 1.5 : 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: spinner.size / 2 - 1.5
                radiusY: spinner.size / 2 - 1.5
                startAngle: 0
                sweepAngle: 270
            }
        }
    }
}
