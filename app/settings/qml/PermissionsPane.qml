// The Permissions pane: typing for the person and the spaces' folders,
// then notifications, each with its status word and button; the Command
// Line section (the command's row with its button, and whether the
// command may use this computer's account) while the application carries
// the command. Status changes fade in 0.2 s.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    PermissionsPaneModel {
        id: permissions
        settings: pane.settings
    }

    component PermissionRow: RowLayout {
        id: permissionRow
        required property string key
        required property string icon
        required property string title
        required property string detail
        required property bool on
        required property string status
        required property string button
        objectName: "permissionRow"
        width: parent ? parent.width : 0
        spacing: 12
        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Symbol {
                anchors.centerIn: parent
                name: permissionRow.icon
                size: 16
                tint: OV.secondary
            }
        }
        SettingLabel {
            Layout.fillWidth: true
            title: permissionRow.title
            detail: permissionRow.detail
        }
        Text {
            objectName: "permissionStatus"
            text: permissionRow.status
            font.pointSize: 12
            color: permissionRow.on ? OV.success : OV.secondary
            Behavior on color  {
                ColorAnimation {
                    duration: 200
                    easing.type: Easing.OutQuad
                }
            }
        }
        OutlinePill {
            objectName: "permissionButton"
            visible: permissionRow.button.length > 0
            text: permissionRow.button
            onClicked: permissions.press(permissionRow.key)
        }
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
                header: "For Everyday Use"
                Repeater {
                    model: permissions.rows
                    delegate: PermissionRow {
                        visible: key !== "notifications"
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Optional Integrations"
                footer: "Changes in System Settings appear here automatically when you return to Ostravane."
                Repeater {
                    model: permissions.rows
                    delegate: PermissionRow {
                        visible: key === "notifications"
                    }
                }
            }

            SettingsSection {
                objectName: "commandLineSection"
                visible: permissions.showCommandLine
                width: parent.width
                header: "Command Line"
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Item {
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        Symbol {
                            anchors.centerIn: parent
                            name: "terminal"
                            size: 16
                            tint: OV.secondary
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: OV.text("ostravane command")
                            font.pointSize: 13
                            color: OV.primary
                        }
                        TextEdit {
                            objectName: "commandDetail"
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            text: permissions.commandDetail
                            font.pointSize: 11
                            color: OV.secondary
                            wrapMode: TextEdit.Wrap
                        }
                    }
                    Text {
                        objectName: "commandWord"
                        text: permissions.commandWord
                        font.pointSize: 12
                        color: permissions.commandInstalled ? OV.success : OV.secondary
                        Behavior on color  {
                            ColorAnimation {
                                duration: 200
                                easing.type: Easing.OutQuad
                            }
                        }
                    }
                    OutlinePill {
                        objectName: "commandButton"
                        visible: permissions.commandButton.length > 0
                        text: permissions.commandButton
                        onClicked: permissions.install()
                    }
                }
                RowLayout {
                    width: parent.width
                    spacing: 12
                    SettingLabel {
                        Layout.fillWidth: true
                        title: "Use This Mac's Account"
                        detail: "The command signs in as you on its own, as a device of its own. Turn off to have it sign in separately."
                    }
                    SwitchStyle {
                        objectName: "cliUsesAppAccount"
                        checked: permissions.cliUsesAppAccount
                        onToggled: permissions.cliUsesAppAccount = checked
                    }
                }
            }
        }
    }
}
