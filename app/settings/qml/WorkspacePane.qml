// The Workspace pane: the warning for a personal workspace, the summary
// with its tile, the name, id and save rows, the first plans, the way to
// the people pages, the red error line, and the "Create a Workspace"
// sheet. Disabled while nobody is signed in.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    WorkspacePaneModel {
        id: ws
        settings: pane.settings
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        enabled: ws.enabled

        Column {
            id: content
            x: 24
            y: 24
            width: pane.width - 48
            spacing: 18

            Rectangle {
                objectName: "personalWarning"
                visible: ws.showPersonalWarning
                width: parent.width
                height: warning.implicitHeight + 20
                radius: 8
                color: OV.alpha(OV.warning, 0.12)
                Row {
                    id: warning
                    x: 12
                    y: 10
                    width: parent.width - 24
                    spacing: 8
                    Symbol {
                        name: "exclamationmark.triangle.fill"
                        size: 14
                        tint: OV.warning
                    }
                    Text {
                        width: parent.width - 22
                        text: OV.text("Personal workspaces don't have members. Create a workspace to work with a team.")
                        font.pointSize: 12
                        color: OV.primary
                        wrapMode: Text.Wrap
                    }
                }
            }

            SettingsSection {
                width: parent.width
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        objectName: "workspaceTile"
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 9
                        gradient: Gradient {
                            GradientStop {
                                position: 0
                                color: Qt.rgba(0.62, 0.62, 0.62, 1)
                            }
                            GradientStop {
                                position: 1
                                color: Qt.rgba(0.45, 0.45, 0.45, 1)
                            }
                        }
                        Text {
                            objectName: "workspaceInitials"
                            anchors.centerIn: parent
                            text: ws.initials
                            font.pointSize: 15
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        PickerButton {
                            objectName: "workspacePicker"
                            visible: ws.showPicker
                            titles: ws.orgNames
                            current: ws.orgIndex
                            onChosen: index => ws.switchTo(index)
                        }
                        Text {
                            objectName: "workspaceTitle"
                            visible: !ws.showPicker
                            text: ws.title
                            font.pointSize: 15
                            font.weight: Font.Medium
                            color: OV.primary
                        }
                        Text {
                            objectName: "workspaceSubtitle"
                            text: ws.subtitle
                            font.pointSize: 12
                            color: OV.secondary
                        }
                    }
                    Quiet {
                        id: createButton
                        objectName: "createWorkspace"
                        text: "+"
                        hoverEnabled: true
                        onClicked: ws.startCreate()
                        Tip {
                            shown: createButton.hovered
                            text: OV.text("Create a workspace")
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "workspaceSection"
                visible: ws.hasOrg
                width: parent.width
                header: "Workspace"
                footer: ws.footer
                SettingRow {
                    width: parent.width
                    title: "Name"
                    FieldStyle {
                        objectName: "workspaceName"
                        implicitWidth: 260
                        enabled: ws.canEdit
                        text: ws.name
                        onTextEdited: ws.name = text
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Workspace ID"
                    detail: ws.orgId
                    OutlinePill {
                        objectName: "copyId"
                        text: OV.text("Copy")
                        onClicked: ws.copyId()
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Save Changes"
                    detail: ws.saveDetail
                    Row {
                        spacing: 8
                        OutlinePill {
                            objectName: "revert"
                            text: OV.text("Revert")
                            enabled: ws.canRevert
                            opacity: enabled ? 1 : 0.4
                            onClicked: ws.revert()
                        }
                        Filled {
                            objectName: "save"
                            text: OV.text("Save")
                            enabled: ws.canSave
                            onClicked: ws.save()
                        }
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Storage & Plan"
                footer: "Plans belong to spaces, not to the workspace: each space has its own."
                Repeater {
                    model: ws.planRows
                    delegate: Item {
                        id: planRow
                        required property string title
                        required property string line
                        required property string storage
                        objectName: "workspacePlanRow"
                        width: parent ? parent.width : 0
                        height: face.implicitHeight
                        SpacePlanRow {
                            id: face
                            anchors.fill: parent
                            title: planRow.title
                            line: planRow.line
                            storage: planRow.storage
                        }
                    }
                }
                LinkRow {
                    objectName: "managePlan"
                    width: parent.width
                    title: "Manage Plan & Billing"
                    onClicked: ws.managePlans()
                }
            }

            SettingsSection {
                visible: ws.hasOrg
                width: parent.width
                LinkRow {
                    objectName: "peopleRow"
                    width: parent.width
                    title: "People, Teams and Single Sign-On"
                    detail: ws.peopleDetail
                    external: true
                    onClicked: ws.openPeople()
                }
            }

            Text {
                objectName: "workspaceError"
                visible: ws.errorText.length > 0
                width: parent.width
                text: ws.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }

    Sheet {
        id: createSheet
        objectName: "createSheet"
        shown: ws.creating
        width: 380
        onAccepted: ws.create()
        onRejected: ws.cancelCreate()

        Column {
            id: sheetColumn
            width: createSheet.availableWidth
            spacing: 12
            Text {
                text: OV.text("Create a Workspace")
                font.pointSize: 14
                font.weight: Font.DemiBold
                color: OV.primary
            }
            Text {
                width: parent.width
                text: OV.text("Spaces, members and storage can be shared inside a workspace. You'll be its owner.")
                font.pointSize: 12
                color: OV.secondary
                wrapMode: Text.Wrap
            }
            FieldStyle {
                objectName: "newWorkspaceName"
                width: parent.width
                placeholderText: OV.text("Workspace name")
                text: ws.newName
                onTextEdited: ws.newName = text
                onAccepted: ws.create()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                OutlinePill {
                    objectName: "createCancel"
                    text: OV.text("Cancel")
                    onClicked: ws.cancelCreate()
                }
                Filled {
                    objectName: "createConfirm"
                    text: OV.text("Create")
                    enabled: ws.canCreate
                    onClicked: ws.create()
                }
            }
        }
    }
}
