// An answer's tool steps: the live list while it runs; afterwards the
// summary line ("3 steps · 1 failed · 12 s"), whose click opens the list
// with each step's raw call, fading in.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Kit 1.0
import Ostravane.Ask 1.0

Item {
    id: root
    required property AskAnswerModel answer
    property bool expanded: false
    implicitHeight: root.answer.stepsRunning ? live.implicitHeight : done.implicitHeight

    Column {
        id: live
        objectName: "liveSteps"
        visible: root.answer.stepsRunning
        width: root.width
        spacing: 6
        Repeater {
            model: root.answer.steps
            delegate: AskStepRow {
                width: live.width
                rawShown: false
            }
        }
    }

    Column {
        id: done
        visible: !root.answer.stepsRunning
        width: root.width
        spacing: 8

        T.AbstractButton {
            id: summary
            objectName: "stepsSummary"
            implicitWidth: label.implicitWidth
            implicitHeight: label.implicitHeight
            hoverEnabled: true
            onClicked: root.expanded = !root.expanded
            Accessible.role: Accessible.Button
            Accessible.name: root.answer.summaryAccessible
            Accessible.description: root.answer.stepsHint(root.expanded)
            contentItem: Row {
                id: label
                spacing: 6
                Symbol {
                    objectName: "stepsChevron"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 9
                    tint: OV.secondary
                    rotation: root.expanded ? 90 : 0
                    Behavior on rotation  {
                        NumberAnimation {
                            duration: Motion.quick
                            easing.type: Easing.OutQuad
                        }
                    }
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "summaryCount"
                        text: root.answer.summaryCount
                        font.pointSize: 12
                        font.weight: Font.Medium
                        color: OV.secondary
                    }
                    Text {
                        objectName: "summaryFailed"
                        visible: root.answer.summaryFailed.length > 0
                        text: " · " + root.answer.summaryFailed
                        font.pointSize: 12
                        font.weight: Font.Medium
                        color: OV.danger
                    }
                    Text {
                        objectName: "summaryTotal"
                        visible: root.answer.summaryTotal.length > 0
                        text: " · " + root.answer.summaryTotal
                        font.pointSize: 12
                        font.weight: Font.Medium
                        color: OV.secondary
                    }
                }
            }
            Tip {
                text: root.answer.stepsTooltip(root.expanded)
                shown: summary.hovered
            }
        }

        Column {
            id: opened
            objectName: "openedSteps"
            x: 3
            width: root.width - 3
            spacing: 7
            opacity: root.expanded ? 1 : 0
            visible: opacity > 0
            Behavior on opacity  {
                NumberAnimation {
                    duration: Motion.quick
                    easing.type: Easing.OutQuad
                }
            }
            Repeater {
                model: root.answer.steps
                delegate: AskStepRow {
                    width: opened.width
                    rawShown: true
                }
            }
        }
    }
}
