// The Get started checklist's progress at the end of its section header:
// "Completed d/5" and a bar filled 18 points a step (8 at least).
import QtQuick
import Ostravane.Design 1.0

Row {
    id: progress
    property string text: ""
    property real fill: 8
    spacing: 10

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: progress.text
        font.pointSize: 12
        color: OV.secondary
    }
    Rectangle {
        objectName: "progressTrack"
        anchors.verticalCenter: parent.verticalCenter
        width: 90
        height: 5
        radius: 2.5
        color: OV.alpha(OV.primary, 0.08)
        Rectangle {
            objectName: "progressFill"
            width: progress.fill
            height: parent.height
            radius: 2.5
            color: OV.alpha(OV.primary, 0.7)
        }
    }
}
