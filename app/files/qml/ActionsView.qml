// The "AI Actions" tab: the actions that take this kind of file, each with
// Run and the status of its last run from here, the caption below, and the
// error line. Loads when shown.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

GroupedForm {
    id: view

    required property ActionsModel actions

    implicitWidth: 520
    implicitHeight: 420
    Component.onCompleted: view.actions.appear()
    Component.onDestruction: {
        if (view.actions)
            view.actions.disappear();
    }

    FormSection {
        width: parent.width
        header: view.actions.sectionTitle
        footer: view.actions.caption

        Text {
            objectName: "emptyText"
            visible: view.actions.showEmpty
            width: parent.width
            text: view.actions.emptyText
            font.pointSize: 13
            color: OV.secondary
            wrapMode: Text.Wrap
        }
        Repeater {
            model: ActionListModel {
                actions: view.actions
            }
            delegate: Item {
                id: row

                required property string name
                required property string title
                required property string description
                required property string needs
                required property bool hasRun
                required property string status
                required property bool failed
                required property string indicator
                required property real progress
                required property bool canRun

                objectName: "actionRow"
                width: parent ? parent.width : 0
                implicitHeight: Math.max(lines.implicitHeight, runButton.implicitHeight)
                height: implicitHeight

                Column {
                    id: lines
                    width: row.width - runButton.width - 12
                    spacing: 2
                    Text {
                        width: parent.width
                        text: row.title
                        font.pointSize: 13
                        color: OV.primary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        visible: row.description.length > 0
                        width: parent.width
                        text: row.description
                        font.pointSize: 11
                        color: OV.secondary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "needsText"
                        visible: row.needs.length > 0
                        width: parent.width
                        text: row.needs
                        font.pointSize: 11
                        color: OV.warning
                        wrapMode: Text.Wrap
                    }
                    Row {
                        visible: row.hasRun
                        spacing: 6
                        Spinner {
                            objectName: "runSpinner"
                            anchors.verticalCenter: parent.verticalCenter
                            small: true
                            running: row.indicator === "spinner"
                        }
                        ProgressBar {
                            objectName: "runBar"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.indicator === "bar"
                            width: 80
                            value: row.progress
                        }
                        Text {
                            objectName: "statusText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.status
                            font.pointSize: 11
                            color: row.failed ? OV.danger : OV.secondary
                        }
                    }
                }
                OutlinePill {
                    id: runButton
                    objectName: "runButton"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    implicitHeight: 28
                    text: OV.text("Run")
                    enabled: row.canRun
                    opacity: enabled ? 1 : 0.45
                    onClicked: view.actions.run(row.name)
                }
            }
        }
    }
    Text {
        objectName: "errorText"
        visible: view.actions.error.length > 0
        width: parent.width
        text: view.actions.error
        font.pointSize: 12
        color: OV.danger
        wrapMode: Text.Wrap
    }
}
