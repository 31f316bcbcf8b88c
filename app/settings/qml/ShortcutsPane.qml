// The Shortcuts pane: the launcher's hot key, and the keys that work in the
// launcher, each drawn as a key cap.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    ShortcutsPaneModel {
        id: shortcuts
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
                SettingRow {
                    width: parent.width
                    title: "Ostravane Hotkey"
                    detail: "Open the launcher from anywhere."
                    PickerButton {
                        objectName: "hotKeyPicker"
                        titles: shortcuts.hotKey ? shortcuts.hotKey.labels : []
                        current: shortcuts.hotKey ? shortcuts.hotKey.selected : -1
                        onChosen: index => shortcuts.hotKey.pick(index)
                    }
                }
                Text {
                    objectName: "hotKeyError"
                    visible: text.length > 0
                    width: parent.width
                    text: shortcuts.hotKey ? shortcuts.hotKey.error : ""
                    textFormat: Text.PlainText
                    font.pointSize: 12
                    color: OV.danger
                    wrapMode: Text.Wrap
                }
            }

            SettingsSection {
                width: parent.width
                header: "In the Launcher"
                Repeater {
                    model: shortcuts.launcherKeys
                    Item {
                        id: keyRow
                        required property var modelData
                        objectName: "launcherKey"
                        width: parent.width
                        height: 30
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - cap.width - 12
                            text: keyRow.modelData.description
                            textFormat: Text.PlainText
                            font.pointSize: 13
                            color: OV.primary
                            elide: Text.ElideRight
                        }
                        Rectangle {
                            id: cap
                            objectName: "keyCap"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: capText.implicitWidth + 16
                            height: capText.implicitHeight + 6
                            radius: 5
                            color: OV.alpha(OV.primary, 0.07)
                            Text {
                                id: capText
                                anchors.centerIn: parent
                                text: keyRow.modelData.key
                                textFormat: Text.PlainText
                                font.pointSize: 12
                                font.weight: Font.Medium
                                color: OV.primary
                            }
                        }
                    }
                }
            }
        }
    }
}
