// The Search pane: when the launcher starts over and whether it shows its
// Get Started list; the desktop search index's switch and Rebuild.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings
    readonly property var search: host.model

    SearchPaneHost {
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
            visible: pane.search !== null

            SettingsSection {
                width: parent.width
                header: "Launcher"
                SettingRow {
                    width: parent.width
                    title: "Pop to Root Search"
                    detail: "How long after you close the launcher it starts over at the top, query cleared."
                    PickerButton {
                        objectName: "popToRoot"
                        titles: pane.search ? pane.search.popChoices : []
                        current: pane.search ? pane.search.popToRoot : -1
                        onChosen: index => pane.search.setPopToRoot(index)
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Show Get Started"
                    detail: "The checklist at the top of the launcher."
                    SwitchStyle {
                        objectName: "showGetStarted"
                        checked: pane.search !== null && pane.search.getStarted
                        onToggled: pane.search.getStarted = checked
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Spotlight"
                footer: "Search may miss some files for a few minutes while the index rebuilds."
                SettingRow {
                    width: parent.width
                    title: "Show Ostravane Files in Spotlight"
                    help: "Spotlight finds files in your spaces by name and folder, even ones this Mac hasn't downloaded. Only names and folders are indexed, not what's inside files."
                    SwitchStyle {
                        objectName: "spotlight"
                        checked: pane.search !== null && pane.search.spotlight
                        onToggled: pane.search.setSpotlight(checked)
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Rebuild Search Index"
                    detail: "Clears what Spotlight knows about your spaces and indexes them again."
                    OutlinePill {
                        objectName: "rebuild"
                        text: pane.search ? pane.search.rebuildTitle : ""
                        enabled: pane.search !== null && pane.search.rebuildEnabled
                        opacity: enabled ? 1 : 0.5
                        onClicked: pane.search.rebuild()
                    }
                }
            }
        }
    }
}
