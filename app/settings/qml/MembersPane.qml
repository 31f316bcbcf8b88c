// The Members pane ("Team"): the Space picker from two spaces on, the
// chosen space's members with the invite button and the menus for a
// manager, the presence switch, the red error line, and the invite sheet.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    MembersPaneModel {
        id: team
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
                objectName: "spaceSection"
                visible: team.showPicker
                width: parent.width
                SettingRow {
                    width: parent.width
                    title: "Space"
                    detail: "People are invited to one space at a time."
                    PickerButton {
                        objectName: "spacePicker"
                        titles: team.spaceNames
                        current: team.spaceIndex
                        onChosen: index => team.chooseSpace(index)
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 6
                RowLayout {
                    width: parent.width
                    PaneHeader {
                        Layout.fillWidth: true
                        title: "Members"
                    }
                    Quiet {
                        id: plus
                        objectName: "inviteButton"
                        visible: team.manager
                        implicitWidth: 28
                        hoverEnabled: true
                        contentItem: Symbol {
                            name: "plus"
                            size: 14
                            tint: OV.primary
                        }
                        onClicked: team.startInvite()
                        Tip {
                            shown: plus.hovered
                            text: OV.text("Invite people")
                        }
                    }
                }
                Rectangle {
                    visible: memberRows.count > 0
                    width: parent.width
                    height: membersColumn.implicitHeight + 16
                    radius: 8
                    color: OV.surface
                    border.width: 1
                    border.color: OV.hairline
                    Column {
                        id: membersColumn
                        x: 12
                        y: 8
                        width: parent.width - 24
                        spacing: 8
                        Repeater {
                            id: memberRows
                            model: team.members
                            delegate: Item {
                                id: member
                                required property string userId
                                required property string name
                                required property string email
                                required property string roleLabel
                                required property bool you
                                required property bool agent
                                required property bool hasMenu
                                objectName: "memberRow"
                                width: parent ? parent.width : 0
                                height: face.implicitHeight
                                MemberRow {
                                    id: face
                                    anchors.fill: parent
                                    userId: member.userId
                                    name: member.name
                                    email: member.email
                                    roleLabel: member.roleLabel
                                    you: member.you
                                    agent: member.agent
                                    hasMenu: member.hasMenu
                                    menuEntries: () => team.menu(member.userId)
                                    onTriggered: action => team.trigger(member.userId, action)
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "membersFooter"
                    width: parent.width
                    text: team.footer
                    font.pointSize: 11
                    color: OV.secondary
                    wrapMode: Text.Wrap
                }
            }

            SettingsSection {
                width: parent.width
                SettingRow {
                    objectName: "presenceRow"
                    width: parent.width
                    enabled: team.presenceEnabled
                    title: "Show What I'm Viewing and Editing"
                    detail: "Teammates see your initials on the file in Finder and on the web, so two people don't edit it at once."
                    SwitchStyle {
                        objectName: "presenceSwitch"
                        checked: team.sharePresence
                        onToggled: team.setSharePresence(checked)
                    }
                }
            }

            Text {
                objectName: "membersError"
                visible: team.errorText.length > 0
                width: parent.width
                text: team.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }

    Sheet {
        id: inviteSheet
        objectName: "inviteSheet"
        shown: team.inviting
        width: 380
        onAccepted: team.invite()
        onRejected: team.cancelInvite()

        Column {
            width: inviteSheet.availableWidth
            spacing: 12
            Text {
                width: parent.width
                text: team.inviteTitle
                font.pointSize: 14
                font.weight: Font.DemiBold
                color: OV.primary
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: OV.text("They'll get an email and see the space once they sign in.")
                font.pointSize: 12
                color: OV.secondary
                wrapMode: Text.Wrap
            }
            RowLayout {
                width: parent.width
                spacing: 10
                Text {
                    Layout.preferredWidth: 44
                    text: OV.text("Email")
                    font.pointSize: 13
                    color: OV.primary
                }
                FieldStyle {
                    objectName: "inviteEmail"
                    Layout.fillWidth: true
                    placeholderText: "name@example.com"
                    text: team.email
                    onTextEdited: team.email = text
                    onAccepted: team.invite()
                }
            }
            RowLayout {
                width: parent.width
                spacing: 10
                Text {
                    Layout.preferredWidth: 44
                    text: OV.text("Role")
                    font.pointSize: 13
                    color: OV.primary
                }
                PickerButton {
                    objectName: "inviteRole"
                    titles: team.roleLabels
                    current: team.inviteRole
                    onChosen: index => team.chooseInviteRole(index)
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                OutlinePill {
                    objectName: "inviteCancel"
                    text: OV.text("Cancel")
                    onClicked: team.cancelInvite()
                }
                Filled {
                    objectName: "inviteConfirm"
                    text: OV.text("Invite")
                    enabled: team.canInvite
                    onClicked: team.invite()
                }
            }
        }
    }
}
