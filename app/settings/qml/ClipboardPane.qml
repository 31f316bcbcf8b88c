// The Clipboard pane: the capture switch, the entry count with Delete All
// (asked first), and the applications whose copies are never kept.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings
    readonly property var history: host.model

    ClipboardPaneHost {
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
            visible: pane.history !== null

            SettingsSection {
                width: parent.width
                SettingRow {
                    width: parent.width
                    title: "Clipboard History"
                    detail: "Text, links, images and files you copy, to paste again from the launcher."
                    SwitchStyle {
                        objectName: "captureSwitch"
                        checked: pane.history !== null && pane.history.enabled
                        onToggled: pane.history.enabled = checked
                    }
                }
                SettingRow {
                    width: parent.width
                    title: pane.history ? pane.history.countTitle : ""
                    detail: "Stored only on this Mac, never uploaded. How long they're kept is in General."
                    OutlinePill {
                        objectName: "deleteAll"
                        text: OV.text("Delete All…")
                        enabled: pane.history !== null && pane.history.deleteAllEnabled
                        opacity: enabled ? 1 : 0.5
                        onClicked: pane.history.confirmClear = true
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Never Keep Copies From"
                footer: "Passwords and other items apps mark as secret are never kept, whichever app they come from."
                Repeater {
                    model: pane.history ? pane.history.rows : []
                    Item {
                        id: appRow
                        required property var modelData
                        objectName: "ignoredApp"
                        width: parent.width
                        height: 30
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            Item {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                Image {
                                    anchors.fill: parent
                                    visible: appRow.modelData.known && appRow.modelData.icon.length > 0
                                    source: visible ? "image://appicon/" + encodeURIComponent(appRow.modelData.icon) : ""
                                    sourceSize: Qt.size(40, 40)
                                }
                                Symbol {
                                    anchors.centerIn: parent
                                    visible: !appRow.modelData.known
                                    name: "app.dashed"
                                    size: 16
                                    tint: OV.secondary
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: appRow.modelData.name
                                textFormat: Text.PlainText
                                font.pointSize: 13
                                color: appRow.modelData.known ? OV.primary : OV.secondary
                            }
                        }
                        T.AbstractButton {
                            objectName: "removeApp"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 20
                            implicitHeight: 20
                            Accessible.name: OV.text("Remove")
                            onClicked: pane.history.removeApplication(appRow.modelData.identifier)
                            contentItem: Symbol {
                                name: "minus.circle"
                                size: 14
                                tint: OV.secondary
                            }
                        }
                    }
                }
                OutlinePill {
                    objectName: "addApp"
                    text: OV.text("Add App…")
                    onClicked: pane.history.addApplications()
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "clearConfirm"
        shown: pane.history !== null && pane.history.confirmClear
        title: OV.text("Clear clipboard history?")
        message: OV.text("Everything but pinned items is removed from this Mac. This can't be undone.")
        action: OV.text("Clear")
        destructive: true
        onAccepted: pane.history.clear()
        onRejected: pane.history.confirmClear = false
    }
}
