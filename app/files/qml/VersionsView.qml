// The "Versions" tab: every version, newest first, with Restore and Save a
// Copy…, a context menu to name and compare, and the comparison sheet.
// Loads when shown; each row fetches its sidecars when it comes.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Rectangle {
    id: view

    required property VersionsModel versions

    implicitWidth: 560
    implicitHeight: 420
    color: OV.surface
    Component.onCompleted: view.versions.appear()
    Component.onDestruction: {
        if (view.versions)
            view.versions.disappear();
    }

    Column {
        id: stack
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8

        Text {
            objectName: "errorText"
            visible: view.versions.error.length > 0
            width: parent.width
            text: view.versions.error
            font.pointSize: 12
            color: OV.danger
            wrapMode: Text.Wrap
        }
        ListView {
            id: list
            width: parent.width
            height: view.height - y - 32
            clip: true
            spacing: 0
            model: VersionListModel {
                versions: view.versions
            }
            delegate: Item {
                id: row

                required property string versionId
                required property string title
                required property bool current
                required property string label
                required property string detail
                required property bool agent
                required property string size
                required property bool superseded
                required property string aiLine
                required property bool canRestore

                objectName: "versionRow"
                width: ListView.view.width
                height: lines.implicitHeight + 8
                Component.onCompleted: view.versions.loadSidecars(row.versionId)

                Column {
                    id: lines
                    y: 4
                    width: row.width - buttons.width - 12
                    spacing: 2
                    Row {
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.title
                            font.pointSize: 13
                            font.weight: Font.DemiBold
                            color: OV.primary
                        }
                        Rectangle {
                            objectName: "currentCapsule"
                            visible: row.current
                            anchors.verticalCenter: parent.verticalCenter
                            width: currentText.implicitWidth + 12
                            height: currentText.implicitHeight + 2
                            radius: height / 2
                            color: OV.alpha(OV.primary, 0.08)
                            Text {
                                id: currentText
                                anchors.centerIn: parent
                                text: OV.text("Current")
                                font.pointSize: 10
                                color: OV.primary
                            }
                        }
                        Rectangle {
                            visible: row.label.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            width: labelText.implicitWidth + 12
                            height: labelText.implicitHeight + 2
                            radius: height / 2
                            color: OV.alpha(OV.accent, 0.18)
                            Text {
                                id: labelText
                                anchors.centerIn: parent
                                text: row.label
                                font.pointSize: 10
                                font.weight: Font.Medium
                                color: OV.primary
                            }
                        }
                    }
                    Flow {
                        width: parent.width
                        spacing: 6
                        Text {
                            text: row.detail
                            font.pointSize: 11
                            color: OV.secondary
                        }
                        AgentBadge {
                            objectName: "agentBadge"
                            visible: row.agent
                        }
                        Text {
                            text: row.size
                            font.pointSize: 11
                            color: OV.secondary
                        }
                        Text {
                            visible: row.superseded
                            text: OV.text("Saved over a newer version")
                            font.pointSize: 11
                            color: OV.warning
                        }
                    }
                    Text {
                        objectName: "aiLine"
                        visible: row.aiLine.length > 0
                        width: parent.width
                        text: row.aiLine
                        font.pointSize: 11
                        color: OV.dark ? "#bf5af2" : "#af52de"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    y: 4
                    spacing: 6
                    OutlinePill {
                        objectName: "restoreButton"
                        visible: row.canRestore
                        implicitHeight: 26
                        text: OV.text("Restore")
                        enabled: !view.versions.busy
                        opacity: enabled ? 1 : 0.45
                        onClicked: view.versions.restore(row.versionId)
                    }
                    OutlinePill {
                        objectName: "saveCopyButton"
                        implicitHeight: 26
                        text: OV.text("Save a Copy…")
                        enabled: !view.versions.busy
                        opacity: enabled ? 1 : 0.45
                        onClicked: view.versions.saveCopy(row.versionId)
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point, button) => {
                        menu.entries = view.versions.menuItems(row.versionId);
                        menu.versionId = row.versionId;
                        menu.x = Math.min(point.scenePosition.x, view.width - menu.width);
                        menu.y = point.scenePosition.y;
                        menu.open();
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: OV.hairline
                }
            }
        }
    }

    PopupMenu {
        id: menu
        property string versionId: ""
        parent: view
        onTriggered: action => view.versions.menuAction(menu.versionId, action)
    }

    ComparisonSheet {
        versions: view.versions
    }
}
