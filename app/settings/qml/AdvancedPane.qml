// The Advanced pane: whether the spaces' folders show and how the server is
// reached, the logs and the re-check, and the uninstall; the Change Server
// sheet and the uninstall confirmation.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    AdvancedPaneModel {
        id: advanced
        settings: pane.settings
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
                header: "System Status"
                SettingRow {
                    width: parent.width
                    title: "Ostravane in Finder"
                    Text {
                        objectName: "finderStatus"
                        text: OV.text(advanced.finder ? "Enabled" : "Not enabled")
                        font.pointSize: 12
                        color: advanced.finder ? OV.success : OV.secondary
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Server"
                    detail: advanced.serverDetail
                    Row {
                        spacing: 12
                        Text {
                            objectName: "serverStatus"
                            anchors.verticalCenter: parent.verticalCenter
                            text: advanced.serverStatus
                            font.pointSize: 12
                            color: advanced.serverGood ? OV.success : OV.secondary
                        }
                        OutlinePill {
                            objectName: "changeServer"
                            text: OV.text("Change…")
                            onClicked: advanced.startChange()
                        }
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Diagnostics"
                SettingRow {
                    width: parent.width
                    title: "Logs"
                    detail: advanced.logsDetail
                    OutlinePill {
                        objectName: "showLogs"
                        text: OV.text("Show in Finder")
                        onClicked: advanced.showLogs()
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Re-check Status"
                    detail: "Refresh permissions, the Finder extension and the server connection."
                    OutlinePill {
                        objectName: "recheck"
                        text: OV.text("Re-check")
                        onClicked: advanced.recheck()
                    }
                }
            }

            Text {
                objectName: "advancedError"
                visible: advanced.errorText.length > 0
                width: parent.width
                text: advanced.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }

            Column {
                width: parent.width
                spacing: 6
                Text {
                    text: OV.text("Danger Zone")
                    font.pointSize: 13
                    color: OV.danger
                }
                SettingsSection {
                    width: parent.width
                    SettingRow {
                        width: parent.width
                        title: "Uninstall Ostravane"
                        detail: "Removes the app, its settings, search index and clipboard history from this Mac. Files in your Ostravane account are not deleted."
                        Filled {
                            objectName: "uninstall"
                            color: OV.danger
                            text: OV.text("Uninstall…")
                            onClicked: advanced.startUninstall()
                        }
                    }
                }
            }
        }
    }

    Sheet {
        id: serverSheet
        objectName: "serverSheet"
        shown: advanced.changingServer
        width: 400
        onAccepted: advanced.changeServer()
        onRejected: advanced.cancelChange()

        Column {
            width: serverSheet.availableWidth
            spacing: 12
            Text {
                text: OV.text("Change Server")
                font.pointSize: 14
                font.weight: Font.DemiBold
                color: OV.primary
            }
            Text {
                objectName: "serverExplanation"
                width: parent.width
                text: advanced.sheetExplanation
                font.pointSize: 12
                color: OV.secondary
                wrapMode: Text.Wrap
            }
            FieldStyle {
                objectName: "serverField"
                width: parent.width
                placeholderText: "https://ostravane.example.com"
                text: advanced.server
                onTextEdited: advanced.server = text
                onAccepted: advanced.changeServer()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                OutlinePill {
                    objectName: "cancelServer"
                    text: OV.text("Cancel")
                    onClicked: advanced.cancelChange()
                }
                Filled {
                    objectName: "confirmServer"
                    text: OV.text("Change")
                    enabled: advanced.canChange
                    onClicked: advanced.changeServer()
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "uninstallConfirm"
        shown: advanced.confirmingUninstall
        title: OV.text("Uninstall Ostravane?")
        message: advanced.uninstallMessage
        action: OV.text("Uninstall")
        destructive: true
        onAccepted: advanced.confirmUninstall()
        onRejected: advanced.cancelUninstall()
    }
}
