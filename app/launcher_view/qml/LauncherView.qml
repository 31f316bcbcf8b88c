// The launcher's content: the header with the search field under the
// route's title, and the results with the sections' rows (or the empty
// state), the clipboard's preview pane, the actions list and the footer
// with the settings button, the offline notice and the selected row's
// hints. `model` is the panel's LauncherViewModel; every rule is its.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Clipboard 1.0
import Ostravane.Launcher 1.0

Item {
    id: root
    required property LauncherViewModel model
    property int shownRow: -1
    property int shownTick: -1
    readonly property alias list: list
    readonly property alias field: field
    implicitWidth: 768
    implicitHeight: body.implicitHeight + 48

    // The field takes the keyboard when the view shows and whenever the
    // launcher puts the cursor back; the selected row scrolls into view.
    function follow() {
        if (root.model.focusTick !== root.shownTick) {
            root.shownTick = root.model.focusTick;
            field.forceActiveFocus();
        }
        if (root.model.selectedRow !== root.shownRow) {
            root.shownRow = root.model.selectedRow;
            list.scrollTo(root.shownRow);
        }
    }
    Component.onCompleted: follow()
    Connections {
        target: root.model
        function onChanged() {
            root.follow();
        }
    }

    // The panel moves when its background is dragged.
    DragHandler {
        target: null
        onActiveChanged: {
            if (active && root.Window.window)
                root.Window.window.startSystemMove();
        }
    }

    Column {
        id: body
        x: 24
        y: 24
        width: 720
        spacing: 10

        Panel {
            id: header
            width: parent.width
            height: 62
            radius: 24

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 12

                BrandMark {
                    objectName: "brandMark"
                    visible: root.model.rootRoute
                    size: 22
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                }
                T.Button {
                    id: backButton
                    objectName: "backButton"
                    visible: !root.model.rootRoute
                    implicitWidth: 28
                    implicitHeight: 28
                    onClicked: root.model.back()
                    background: Rectangle {
                        radius: 14
                        color: OV.alpha(OV.primary, backButton.down ? 0.12 : 0.06)
                    }
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: "chevron.left"
                            size: 14
                            tint: OV.primary
                        }
                    }
                    Tip {
                        text: OV.text("Back (Esc)")
                        shown: backButton.hovered
                    }
                }
                Text {
                    objectName: "routeTitle"
                    visible: !root.model.rootRoute
                    text: root.model.routeTitle
                    font.pointSize: 15
                    font.weight: Font.DemiBold
                    color: OV.primary
                    Layout.minimumWidth: implicitWidth
                }
                Rectangle {
                    visible: !root.model.rootRoute
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 20
                    color: OV.alpha(OV.primary, 0.08)
                }
                SearchField {
                    id: field
                    objectName: "searchField"
                    Layout.fillWidth: true
                    font.pointSize: 20
                    implicitHeight: 40
                    placeholderText: root.model.placeholder
                    text: root.model.query
                    background: Item {
                    }
                    onTextEdited: root.model.setQuery(text)
                }
                Spinner {
                    objectName: "searchSpinner"
                    visible: root.model.searching
                    running: visible
                    small: true
                }
                T.Button {
                    id: showCommands
                    objectName: "showCommands"
                    visible: root.model.showCommandsShown
                    implicitWidth: commandsLabel.implicitWidth
                    implicitHeight: 28
                    onClicked: root.model.showCommands()
                    background: Item {
                    }
                    contentItem: Row {
                        id: commandsLabel
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: OV.text("Show commands")
                            font.pointSize: 13
                            font.weight: Font.Medium
                            color: OV.secondary
                        }
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.down"
                            size: 13
                            tint: OV.secondary
                        }
                    }
                }
            }
        }

        Panel {
            id: results
            width: parent.width
            height: listArea.height + footer.height
            radius: 24

            Item {
                id: listArea
                objectName: "listArea"
                width: parent.width
                height: 430

                ScrollList {
                    id: list
                    objectName: "resultsList"
                    anchors.fill: parent
                    anchors.rightMargin: root.model.listTrailingMargin
                    topMargin: 10
                    bottomMargin: 10
                    leftMargin: 10
                    rightMargin: 10
                    spacing: 4
                    cacheBuffer: 0
                    model: LauncherRowListModel {
                        view: root.model
                    }
                    delegate: Loader {
                        id: entry
                        required property var model
                        width: list.width - 20
                        sourceComponent: model.kind === "header" ? headerLine : itemLine

                        Component {
                            id: headerLine
                            Item {
                                implicitHeight: 10 + Math.max(sectionTitle.implicitHeight, trailing.implicitHeight) + 4
                                Text {
                                    id: sectionTitle
                                    x: 14
                                    y: 10
                                    text: entry.model.sectionTitle
                                    font.pointSize: 13
                                    font.weight: Font.Medium
                                    color: OV.secondary
                                }
                                GetStartedProgress {
                                    id: trailing
                                    objectName: "getStartedProgress"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 14
                                    y: 10
                                    visible: entry.model.trailing === "progress"
                                    text: root.model.progressText
                                    fill: root.model.progressFill
                                }
                            }
                        }
                        Component {
                            id: itemLine
                            LauncherRow {
                                line: entry.model
                                view: root.model
                            }
                        }
                    }
                }

                EmptyState {
                    objectName: "emptyState"
                    view: root.model
                    visible: root.model.emptyShown
                    x: 10
                    y: 70
                    width: list.width - 20
                }

                // The clipboard's preview pane, over the list's trailing edge.
                Row {
                    objectName: "previewPane"
                    anchors.right: parent.right
                    visible: root.model.clipboardRoute
                    Rectangle {
                        width: 1
                        height: 430
                        color: OV.alpha(OV.primary, 0.08)
                    }
                    ClipPreview {
                        clip: root.model.preview
                        width: 300
                        height: 430
                    }
                }

                ActionsList {
                    objectName: "actionsList"
                    view: root.model
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                }
            }

            RowLayout {
                id: footer
                anchors.top: listArea.bottom
                x: 12
                width: parent.width - 24
                height: 58
                spacing: 6

                T.Button {
                    id: settingsButton
                    objectName: "settingsButton"
                    implicitWidth: 34
                    implicitHeight: 34
                    onClicked: root.model.openSettings()
                    background: Rectangle {
                        radius: 17
                        color: OV.alpha(OV.primary, settingsButton.down ? 0.12 : 0.06)
                    }
                    contentItem: Item {
                        BrandMark {
                            anchors.centerIn: parent
                            size: 16
                        }
                    }
                    Tip {
                        text: OV.text("Settings")
                        shown: settingsButton.hovered
                    }
                }
                Row {
                    objectName: "offlineLabel"
                    visible: root.model.offline
                    spacing: 5
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "wifi.slash"
                        size: 12
                        tint: OV.warning
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("Offline: names on this Mac only")
                        font.pointSize: 12
                        color: OV.warning
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                Rectangle {
                    objectName: "hintGroup"
                    visible: root.model.hintShown
                    Layout.preferredWidth: hints.implicitWidth + 28
                    Layout.preferredHeight: 38
                    radius: 19
                    color: OV.alpha(OV.primary, 0.05)
                    Row {
                        id: hints
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 16
                        ActionHint {
                            objectName: "primaryHint"
                            title: root.model.hintPrimary
                            key: "↩"
                            TapHandler {
                                onTapped: root.model.activate()
                            }
                        }
                        ActionHint {
                            objectName: "actionsHint"
                            visible: root.model.actionsHintShown
                            title: "Actions"
                            key: "⇥"
                            TapHandler {
                                onTapped: root.model.toggleActions()
                            }
                        }
                    }
                }
            }
        }
    }
}
