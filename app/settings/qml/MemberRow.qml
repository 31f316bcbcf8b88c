// One member of a space: the avatar, the name with "You" and the agent
// badge, the e-mail, the role, and the manager's menu (the roles, then
// "Remove from Space").
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

RowLayout {
    id: row

    property string userId: ""
    property string name: ""
    property string email: ""
    property string roleLabel: ""
    property bool you: false
    property bool agent: false
    property bool hasMenu: false
    property var menuEntries: function () {
        return [];
    }
    signal triggered(string action)

    spacing: 12

    Avatar {
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        name: row.name
        size: 32
    }
    Column {
        Layout.fillWidth: true
        spacing: 1
        Row {
            spacing: 6
            Text {
                objectName: "memberName"
                anchors.verticalCenter: parent.verticalCenter
                text: row.name
                font.pointSize: 13
                color: OV.primary
            }
            Rectangle {
                objectName: "youBadge"
                visible: row.you
                anchors.verticalCenter: parent.verticalCenter
                width: youText.implicitWidth + 12
                height: youText.implicitHeight + 2
                radius: height / 2
                color: OV.alpha(OV.primary, 0.07)
                Text {
                    id: youText
                    anchors.centerIn: parent
                    text: OV.text("You")
                    font.pointSize: 10
                    color: OV.primary
                }
            }
            AgentBadge {
                objectName: "agentBadge"
                visible: row.agent
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Text {
            objectName: "memberEmail"
            text: row.email
            font.pointSize: 12
            color: OV.secondary
        }
    }
    Text {
        objectName: "memberRole"
        text: row.roleLabel
        font.pointSize: 13
        color: OV.secondary
    }
    Quiet {
        id: more
        objectName: "memberMenu"
        visible: row.hasMenu
        implicitWidth: 28
        contentItem: Symbol {
            name: "ellipsis"
            size: 14
            tint: OV.primary
        }
        onClicked: {
            menu.entries = row.menuEntries();
            menu.open();
        }
        PopupMenu {
            id: menu
            objectName: "memberMenuPopup"
            implicitWidth: 190
            y: more.height + 4
            x: more.width - width
            onTriggered: action => row.triggered(action)
        }
    }
}
