// A step that is still to do (a 32-point primary pill that runs `action`)
// or done (a quiet capsule with a check mark, not a button).
import QtQuick
import Ostravane.Design 1.0

Item {
    id: chip

    property bool done: false
    property string doneTitle: ""
    property string actionTitle: ""
    property var action: null
    readonly property bool clickable: !done
    readonly property Item pill: done ? null : pillLoader.item

    implicitWidth: done ? doneRow.implicitWidth + 28 : pillLoader.implicitWidth
    implicitHeight: 32

    Rectangle {
        visible: chip.done
        anchors.fill: parent
        radius: height / 2
        color: OV.alpha(OV.primary, 0.06)
        Row {
            id: doneRow
            anchors.centerIn: parent
            spacing: 5
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text(chip.doneTitle)
                font.pointSize: 13
                font.weight: Font.Medium
                color: OV.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2713"
                font.pointSize: 10
                font.weight: Font.Bold
                color: OV.secondary
            }
        }
    }

    Loader {
        id: pillLoader
        active: !chip.done
        anchors.fill: parent
        sourceComponent: Pill {
            height: 32
            text: OV.text(chip.actionTitle)
            onClicked: if (chip.action)
                chip.action()
        }
    }
}
