// The Spaces pane: the summary with New Space, every space with where its
// folder shows and its shortcuts, the app model's last error in red, and
// the New Space and Rename sheets.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    SpacesPaneModel {
        id: sp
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
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        radius: 9
                        color: OV.alpha(OV.primary, 0.06)
                        Symbol {
                            anchors.centerIn: parent
                            name: "folder.fill"
                            size: 18
                            tint: OV.accent
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: OV.text("Your Spaces")
                            font.pointSize: 15
                            font.weight: Font.Medium
                            color: OV.primary
                        }
                        Text {
                            objectName: "spacesSummary"
                            text: sp.summary
                            font.pointSize: 12
                            color: OV.secondary
                        }
                    }
                    OutlinePill {
                        objectName: "newSpace"
                        text: "+  " + OV.text("New Space")
                        enabled: sp.canStartCreate
                        opacity: enabled ? 1 : 0.4
                        onClicked: sp.startCreate()
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "In Finder"
                footer: "Spaces appear in Finder's sidebar under Locations. Files take no room until you open them."
                Text {
                    objectName: "spacesEmpty"
                    visible: sp.emptyText.length > 0
                    width: parent.width
                    text: sp.emptyText
                    font.pointSize: 13
                    color: OV.secondary
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: sp.rows
                    delegate: RowLayout {
                        id: spaceRow
                        required property string spaceId
                        required property string name
                        required property string detail
                        objectName: "spaceRow"
                        width: parent ? parent.width : 0
                        spacing: 12
                        Rectangle {
                            Layout.preferredWidth: 30
                            Layout.preferredHeight: 30
                            radius: 7
                            color: OV.alpha(OV.primary, 0.06)
                            Symbol {
                                anchors.centerIn: parent
                                name: "folder"
                                size: 15
                                tint: OV.secondary
                            }
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                width: parent.width
                                text: spaceRow.name
                                font.pointSize: 13
                                color: OV.primary
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "spaceDetail"
                                width: parent.width
                                text: spaceRow.detail
                                font.pointSize: 11
                                color: OV.secondary
                                elide: Text.ElideMiddle
                            }
                        }
                        OutlinePill {
                            objectName: "showInFinder"
                            text: OV.text("Show in Finder")
                            onClicked: sp.showInFinder(spaceRow.spaceId)
                        }
                        Quiet {
                            id: more
                            objectName: "spaceMenu"
                            implicitWidth: 28
                            contentItem: Symbol {
                                name: "ellipsis"
                                size: 14
                                tint: OV.primary
                            }
                            onClicked: {
                                menu.entries = sp.menu(spaceRow.spaceId);
                                menu.open();
                            }
                            PopupMenu {
                                id: menu
                                objectName: "spaceMenuPopup"
                                implicitWidth: 180
                                y: more.height + 4
                                x: more.width - width
                                onTriggered: action => sp.trigger(spaceRow.spaceId, action)
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "spacesError"
                visible: sp.errorText.length > 0
                width: parent.width
                text: sp.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }

    NameSheet {
        objectName: "newSpaceSheet"
        fieldName: "newSpaceName"
        shown: sp.creating
        title: OV.text("New Space")
        explanation: "A space is a shared folder. It shows up in Finder for everyone you invite."
        confirmTitle: "Create"
        text: sp.newName
        canConfirm: sp.canCreate
        onEdited: text => sp.newName = text
        onConfirmed: sp.create()
        onCancelled: sp.cancelCreate()
    }

    NameSheet {
        objectName: "renameSheet"
        fieldName: "renameField"
        shown: sp.renaming
        title: sp.renameTitle
        explanation: "Everyone in the space sees the new name."
        confirmTitle: "Rename"
        text: sp.renameText
        canConfirm: sp.canRename
        onEdited: text => sp.renameText = text
        onConfirmed: sp.rename()
        onCancelled: sp.cancelRename()
    }
}
