// The General pane: the interface language (with the restart prompt once
// another one is picked), starting at login, the launcher's hot key, the
// theme and the logo's motion, how long clipboard entries stay, automatic
// failure reports, and the update row.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0
import Ostravane.Updates 1.0

Item {
    id: pane

    property SettingsWindowModel settings
    readonly property var general: host.model

    GeneralPaneHost {
        id: host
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
            visible: pane.general !== null

            SettingsSection {
                width: parent.width
                SettingRow {
                    width: parent.width
                    title: "Language"
                    detail: "The language of menus, windows and notifications."
                    PickerButton {
                        objectName: "languagePicker"
                        titles: pane.general ? pane.general.languages : []
                        current: pane.general ? pane.general.language : -1
                        onChosen: index => pane.general.language = index
                    }
                }
                Row {
                    objectName: "restartPrompt"
                    visible: pane.general !== null && pane.general.restartShown
                    spacing: 10
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("Ostravane shows the new language after it restarts.")
                        font.pointSize: 12
                        color: OV.secondary
                    }
                    OutlinePill {
                        objectName: "restartNow"
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("Restart Now")
                        onClicked: pane.general.restart()
                    }
                }
            }

            SettingsSection {
                width: parent.width
                SettingRow {
                    width: parent.width
                    title: "Open at Login"
                    help: "Ostravane starts when you log in, so your spaces are in Finder and the launcher is one keystroke away."
                    SwitchStyle {
                        objectName: "openAtLogin"
                        checked: pane.general !== null && pane.general.launchAtLogin
                        onToggled: pane.general.launchAtLogin = checked
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Ostravane Hotkey"
                    detail: "Open the launcher from anywhere."
                    PickerButton {
                        objectName: "hotKeyPicker"
                        titles: pane.general ? pane.general.hotKey.labels : []
                        current: pane.general ? pane.general.hotKey.selected : -1
                        onChosen: index => pane.general.hotKey.pick(index)
                    }
                }
                Text {
                    objectName: "hotKeyError"
                    visible: text.length > 0
                    width: parent.width
                    text: pane.general ? pane.general.hotKey.error : ""
                    textFormat: Text.PlainText
                    font.pointSize: 12
                    color: OV.danger
                    wrapMode: Text.Wrap
                }
            }

            SettingsSection {
                width: parent.width
                header: "Appearance"
                footer: "System follows your Mac's light and dark appearance."
                SettingRow {
                    width: parent.width
                    title: "Theme"
                    detail: "Choose your preferred appearance for Ostravane."
                    Row {
                        objectName: "swatches"
                        spacing: 14
                        Repeater {
                            model: ["light", "dark", "system"]
                            ThemeSwatch {
                                required property string modelData
                                required property int index
                                appearance: modelData
                                label: pane.general ? pane.general.themes[index] : ""
                                selected: pane.general !== null && pane.general.theme === index
                                onClicked: pane.general.pickTheme(index)
                            }
                        }
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Reduce Logo Motion"
                    detail: "Keep the menu bar icon still while syncing."
                    help: "The icon still changes to show uploads, problems and being offline; it just doesn't spin."
                    SwitchStyle {
                        objectName: "reduceLogoMotion"
                        checked: pane.general !== null && pane.general.reduceLogoMotion
                        onToggled: pane.general.reduceLogoMotion = checked
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Clipboard History"
                footer: "Pinned entries are always kept."
                SettingRow {
                    width: parent.width
                    title: "Keep Clipboard History"
                    detail: "Delete entries older than this."
                    help: "History stays on this Mac and is never uploaded. Turn it off or clear it under Search › Clipboard."
                    PickerButton {
                        objectName: "retentionPicker"
                        titles: pane.general ? pane.general.retentions : []
                        current: pane.general ? pane.general.retention : -1
                        onChosen: index => pane.general.setRetention(index)
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Diagnostics"
                SettingRow {
                    width: parent.width
                    title: "Send Failure Reports Automatically"
                    detail: "Report mount and upload failures with diagnostics."
                    help: "Sends the error, your Mac's model, macOS and app version, and the end of Ostravane's log. File names and contents are never sent."
                    SwitchStyle {
                        objectName: "failureReports"
                        checked: pane.general !== null && pane.general.failureReports
                        onToggled: pane.general.failureReports = checked
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Updates"
                UpdateSettingsRow {
                    objectName: "updateRow"
                    width: parent.width
                    model: pane.general ? pane.general.updateRow : null
                }
            }
        }
    }
}
