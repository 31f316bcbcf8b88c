// The Automations tab of the Workspace pane: the space picker, what runs
// on the space's new files (each pipeline's name, its action and the files
// it applies to, the reason of an inactive one in orange, and its switch,
// usable by the space's managers only), the empty state and the red error
// line. The settings window gives `settings`; a host of its own may give
// `app` alone.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Files 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property QtObject settings
    property QtObject app: settings ? settings.app : null

    AutomationsPaneModel {
        id: automations
        app: pane.app
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true

        Column {
            id: content
            x: 24
            y: 24
            width: pane.width - 48
            spacing: 18

            SettingsSection {
                width: parent.width
                SettingRow {
                    width: parent.width
                    title: "Space"
                    PickerButton {
                        objectName: "spacePicker"
                        titles: automations.spaceNames
                        current: automations.spaceIndex
                        onChosen: index => automations.chooseSpace(index)
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Runs on new files"
                Text {
                    objectName: "noPipelines"
                    visible: automations.showEmpty
                    width: parent.width
                    textFormat: Text.RichText
                    text: automations.emptyText
                    font.pointSize: 12
                    color: OV.secondary
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: automations.rows
                    delegate: RowLayout {
                        id: pipelineRow
                        required property string pipelineId
                        required property string name
                        required property string detail
                        required property string reason
                        required property bool active
                        objectName: "pipelineRow"
                        width: parent ? parent.width : 0
                        spacing: 12
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: pipelineRow.name
                                font.pointSize: 13
                                color: OV.primary
                            }
                            Text {
                                width: parent.width
                                text: pipelineRow.detail
                                font.pointSize: 11
                                color: OV.secondary
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "pipelineReason"
                                visible: pipelineRow.reason.length > 0
                                width: parent.width
                                text: pipelineRow.reason
                                font.pointSize: 11
                                color: OV.warning
                                wrapMode: Text.Wrap
                            }
                        }
                        // It shows the pipeline as last loaded: a click asks
                        // the service, and the reload moves it.
                        SwitchStyle {
                            objectName: "pipelineSwitch"
                            Layout.alignment: Qt.AlignVCenter
                            checkable: false
                            checked: pipelineRow.active
                            enabled: automations.canManage
                            onClicked: automations.setActive(pipelineRow.pipelineId, !pipelineRow.active)
                        }
                    }
                }
            }

            Text {
                objectName: "automationsError"
                visible: automations.errorText.length > 0
                width: parent.width
                text: automations.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }
}
