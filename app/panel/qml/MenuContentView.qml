// The panel that drops from the tray icon, 340 wide: the header (mark,
// name, the sync state's line, search and settings), the error line, the
// signed-in sections or the invitation to sign in, and the footer with the
// version and Quit. `panel` is the MenuPanelModel, `shelf` the
// ShelfSectionModel; `updateBanner`, when given, is drawn below the body's
// sections (it draws nothing while no update is known).
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Kit 1.0

Rectangle {
    id: root
    required property var panel
    required property var shelf
    property Component updateBanner: null
    width: 340
    implicitWidth: 340
    implicitHeight: content.implicitHeight
    height: implicitHeight
    color: OV.material

    readonly property color dotColour: {
        switch (panel.dotColour) {
        case "success":
            return OV.success;
        case "blue":
            return "#0a84ff";
        case "danger":
            return OV.danger;
        case "warning":
            return OV.warning;
        default:
            return "#8e8e93";
        }
    }

    // Return on the signed-out panel signs in; Quit from anywhere on it.
    Shortcut {
        objectName: "signInShortcut"
        sequences: ["Return", "Enter"]
        enabled: !root.panel.signedIn
        onActivated: root.panel.signIn()
    }
    Shortcut {
        sequences: [StandardKey.Quit]
        onActivated: root.panel.quit()
    }
    // Relative times stay current while the panel shows.
    Timer {
        interval: 30000
        repeat: true
        running: root.visible
        onTriggered: {
            root.panel.refreshTimes();
            root.shelf.refreshTimes();
        }
    }

    Behavior on implicitHeight  {
        NumberAnimation {
            duration: Motion.enter().duration
            easing: Motion.enter().easing
        }
    }

    Column {
        id: content
        width: parent.width

        // ---- Header ----
        Item {
            width: parent.width
            height: header.implicitHeight + 14 + 12
            Row {
                id: header
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 10
                BrandMark {
                    size: 24
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: header.width - 24 - 10 - buttons.width - 10
                    spacing: 1
                    Text {
                        text: "Ostravane"
                        font.pointSize: 14
                        font.weight: Font.DemiBold
                        color: OV.primary
                    }
                    Item {
                        id: statusLine
                        width: parent.width
                        height: statusText.implicitHeight
                        HoverHandler {
                            id: statusHover
                        }
                        Rectangle {
                            objectName: "statusDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 6
                            height: 6
                            radius: 3
                            color: root.dotColour
                        }
                        Text {
                            id: statusText
                            objectName: "statusText"
                            x: 11
                            width: parent.width - 11
                            text: root.panel.statusText
                            font.pointSize: 12
                            color: OV.secondary
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Tip {
                            text: root.panel.statusTooltip
                            shown: statusHover.hovered
                        }
                    }
                }
                Row {
                    id: buttons
                    anchors.verticalCenter: parent.verticalCenter
                    IconButton {
                        objectName: "searchButton"
                        visible: root.panel.signedIn
                        symbol: "magnifyingglass"
                        tooltip: root.panel.searchTooltip
                        onClicked: root.panel.openSearch()
                    }
                    IconButton {
                        objectName: "settingsButton"
                        symbol: "gearshape"
                        tooltip: root.panel.settingsTooltip
                        onClicked: root.panel.openSettings()
                    }
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: OV.hairline
        }

        // ---- Body ----
        Item {
            width: parent.width
            height: body.implicitHeight + 24
            Column {
                id: body
                x: 10
                y: 12
                width: parent.width - 20
                spacing: 14

                // The error line.
                Rectangle {
                    objectName: "errorBanner"
                    visible: root.panel.errorText.length > 0
                    width: body.width
                    height: errorRow.implicitHeight + 20
                    radius: 10
                    color: OV.alpha(OV.warning, 0.12)
                    Symbol {
                        id: warningSymbol
                        x: 10
                        y: 11
                        name: "exclamationmark.triangle.fill"
                        size: 13
                        tint: OV.warning
                    }
                    Item {
                        id: errorRow
                        x: 10 + 13 + 8
                        y: 10
                        width: parent.width - x - 10
                        implicitHeight: errorText.implicitHeight
                        Text {
                            id: errorText
                            objectName: "errorText"
                            width: parent.width - 4 - dismiss.width
                            text: root.panel.errorText
                            font.pointSize: 12
                            color: OV.primary
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                        }
                        IconButton {
                            id: dismiss
                            objectName: "dismissError"
                            anchors.right: parent.right
                            implicitWidth: 16
                            implicitHeight: 16
                            symbol: "xmark"
                            symbolSize: 10
                            onClicked: root.panel.dismissError()
                        }
                    }
                }

                // Signed out: the invitation.
                Column {
                    objectName: "signedOutBlock"
                    visible: !root.panel.signedIn
                    x: 6
                    width: body.width - 12
                    spacing: 10
                    Text {
                        width: parent.width
                        text: OV.text("Your team's files, right in Finder.")
                        font.pointSize: 13
                        font.weight: Font.DemiBold
                        color: OV.primary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        text: OV.text("Every save kept as a version; teammates' changes in about a second.")
                        font.pointSize: 12
                        color: OV.secondary
                        wrapMode: Text.Wrap
                    }
                    Pill {
                        objectName: "signInButton"
                        width: parent.width
                        height: 34
                        text: OV.text("Sign In")
                        key: "↩"
                        onClicked: root.panel.signIn()
                    }
                }

                // Signed in: the sections.
                SpacesSection {
                    visible: root.panel.signedIn
                    width: body.width
                    panel: root.panel
                }
                TransfersSection {
                    visible: root.panel.signedIn && root.panel.transfersShown
                    width: body.width
                    panel: root.panel
                }
                Loader {
                    objectName: "shelfLoader"
                    active: root.panel.signedIn && root.panel.shelfShown
                    visible: active
                    x: 6
                    width: body.width - 12
                    sourceComponent: ShelfSection {
                        shelf: root.shelf
                    }
                }
                RecentSection {
                    visible: root.panel.signedIn && root.panel.recentShown
                    width: body.width
                    panel: root.panel
                }
                Loader {
                    objectName: "updateBanner"
                    active: root.updateBanner !== null
                    visible: active && item !== null && item.implicitHeight > 0
                    width: body.width
                    sourceComponent: root.updateBanner
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: OV.hairline
        }

        // ---- Footer ----
        Item {
            width: parent.width
            height: Math.max(version.implicitHeight, quit.implicitHeight) + 20
            Text {
                id: version
                objectName: "versionText"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.panel.versionText
                font.pointSize: 12
                color: OV.secondary
            }
            T.AbstractButton {
                id: quit
                objectName: "quitButton"
                anchors {
                    right: parent.right
                    rightMargin: 16
                    verticalCenter: parent.verticalCenter
                }
                implicitWidth: quitLabel.implicitWidth
                implicitHeight: quitLabel.implicitHeight
                focusPolicy: Qt.NoFocus
                contentItem: Text {
                    id: quitLabel
                    text: OV.text("Quit")
                    font.pointSize: 12
                    font.weight: Font.Medium
                    color: quit.down ? OV.primary : OV.secondary
                }
                onClicked: root.panel.quit()
            }
        }
    }
}
