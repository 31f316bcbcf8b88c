// The settings window's content: the sidebar (the search field, the
// account card and the panes by group) beside the shown pane, whose view is
// made afresh each time the pane is shown.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Rectangle {
    id: root

    required property SettingsWindowModel settings
    property real sidebarWidth: 250

    implicitWidth: 900
    implicitHeight: 760
    color: OV.surface
    // The filter starts empty with every new window.
    Component.onCompleted: root.settings.filter = ""

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        width: Math.max(230, Math.min(290, root.sidebarWidth))
        height: parent.height
        color: OV.wash

        SearchField {
            id: search
            objectName: "searchField"
            x: 12
            y: 12
            width: parent.width - 24
            placeholderText: root.settings.searchPlaceholder
            text: root.settings.filter
            onTextEdited: root.settings.filter = text
        }
        Flickable {
            anchors.top: search.bottom
            anchors.topMargin: 10
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: stack.implicitHeight + 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: stack
                x: 12
                width: parent.width - 24
                spacing: 2

                AccountHeader {
                    width: parent.width
                    settings: root.settings
                }
                Item {
                    width: 1
                    height: 8
                }
                Repeater {
                    model: SidebarListModel {
                        id: rows
                        window: root.settings
                    }
                    delegate: Item {
                        id: entry
                        required property int index
                        required property string kind
                        required property string title
                        required property string symbol
                        required property bool selected
                        width: stack.width
                        height: kind === "heading" ? heading.implicitHeight + 18 : 30
                        Text {
                            id: heading
                            objectName: "groupHeading"
                            visible: entry.kind === "heading"
                            x: 10
                            y: 14
                            text: entry.title
                            font.pointSize: 12
                            color: OV.secondary
                        }
                        SidebarRow {
                            objectName: "sidebarRow"
                            visible: entry.kind === "pane"
                            anchors.fill: parent
                            text: entry.title
                            symbol: entry.symbol
                            selected: entry.selected
                            onClicked: rows.activate(entry.index)
                        }
                    }
                }
            }
        }
    }
    // Dragging the edge sets the sidebar's width within its bounds.
    MouseArea {
        x: sidebar.width - 3
        width: 6
        height: parent.height
        cursorShape: Qt.SplitHCursor
        onPositionChanged: mouse => {
            if (pressed)
                root.sidebarWidth = Math.max(230, Math.min(290, x + mouse.x));
        }
    }
    Rectangle {
        x: sidebar.width
        width: 1
        height: parent.height
        color: OV.hairline
    }
    Item {
        id: detail
        objectName: "detail"
        x: sidebar.width + 1
        width: parent.width - x
        height: parent.height

        // One view per showing of a pane: a new pane value makes a new one,
        // with its own model, state and sub-tab.
        Repeater {
            model: [root.settings.pane]
            delegate: Item {
                id: shownPane
                objectName: "shownPane"
                required property string modelData
                readonly property string pane: modelData
                readonly property var tabTitles: root.settings.tabs
                width: detail.width
                height: detail.height

                SubTabs {
                    id: tabs
                    visible: shownPane.tabTitles.length > 0
                    anchors.fill: parent
                    titles: shownPane.tabTitles
                    Loader {
                        id: tabView
                        objectName: "paneView"
                        anchors.fill: parent
                        active: tabs.visible
                    }
                    onTabChanged: tabView.setSource(root.settings.view(tab), {
                            "settings": root.settings
                        })
                }
                Loader {
                    id: plainView
                    objectName: "paneView"
                    anchors.fill: parent
                    active: !tabs.visible
                }
                Component.onCompleted: {
                    if (tabs.visible)
                        tabView.setSource(root.settings.view(0), {
                                "settings": root.settings
                            });
                    else
                        plainView.setSource(root.settings.view(0), {
                                "settings": root.settings
                            });
                }
            }
        }
    }
}
