// The Ask window: the list of chats (the search field, "Pinned" and the
// others, each row's menu and its inline title field) beside the chat
// column, with the new-chat button at the column's top in place of a
// toolbar item, and Ctrl+N. It only binds: the list's model holds every
// rule, and the window's title follows it.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Rectangle {
    id: root
    required property ChatListModel list
    required property ChatColumnModel column
    required property AskMenusModel menus
    objectName: "askWindow"
    implicitWidth: 980
    implicitHeight: 700
    color: OV.window

    // The window follows the list's title, and tells the list when it
    // comes on screen and goes.
    readonly property var hostWindow: Window.window
    Binding {
        target: root.hostWindow
        property: "title"
        value: root.list.windowTitle
        when: root.hostWindow !== null
    }
    Connections {
        target: root.hostWindow
        function onVisibleChanged() {
            if (root.hostWindow.visible)
                root.list.windowShown();
            else
                root.list.windowHidden();
        }
    }
    onHostWindowChanged: {
        if (hostWindow !== null && hostWindow.visible)
            list.windowShown();
    }
    Component.onDestruction: list.windowHidden()

    Shortcut {
        sequences: [StandardKey.New]
        context: Qt.WindowShortcut
        onActivated: root.list.newChat()
    }

    T.SplitView {
        id: split
        objectName: "split"
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Rectangle {
            implicitWidth: 1
            color: OV.hairline
            containmentMask: Item {
                x: -3
                width: 7
                height: split.height
            }
        }

        Rectangle {
            id: side
            objectName: "chatList"
            T.SplitView.minimumWidth: 210
            T.SplitView.preferredWidth: 240
            T.SplitView.maximumWidth: 320
            color: OV.wash

            SearchField {
                id: search
                objectName: "searchField"
                x: 10
                y: 10
                width: parent.width - 20
                placeholderText: OV.text("Search chats")
                text: root.list.filter
                onTextEdited: root.list.filter = text
            }
            ScrollList {
                id: chats
                objectName: "chatRows"
                anchors.top: search.bottom
                anchors.topMargin: 8
                anchors.bottom: parent.bottom
                width: parent.width
                model: root.list
                bottomMargin: 8
                section.property: "section"
                section.delegate: Item {
                    required property string section
                    width: chats.width
                    height: section.length > 0 ? 26 : 0
                    Text {
                        objectName: "sectionHeader"
                        visible: parent.section.length > 0
                        x: 18
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 4
                        text: parent.section
                        font.pointSize: 11
                        font.weight: Font.DemiBold
                        color: OV.tertiary
                    }
                }
                delegate: Item {
                    id: row
                    required property string chatId
                    required property string title
                    required property string timeLine
                    required property string mark
                    required property bool pinned
                    required property bool current
                    readonly property bool editing: root.list.renaming === chatId
                    objectName: "chatRow"
                    width: chats.width
                    height: 44

                    Rectangle {
                        objectName: "rowBackground"
                        x: 8
                        width: parent.width - 16
                        height: parent.height
                        radius: 6
                        color: row.current ? OV.alpha(OV.accent, OV.dark ? 0.32 : 0.18) : hover.hovered ? OV.alpha(OV.primary, 0.05) : "transparent"
                    }
                    HoverHandler {
                        id: hover
                    }
                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onTapped: root.list.select(row.chatId)
                    }
                    TapHandler {
                        id: secondary
                        acceptedButtons: Qt.RightButton
                        onTapped: {
                            rowMenu.x = secondary.point.position.x;
                            rowMenu.y = secondary.point.position.y;
                            rowMenu.open();
                        }
                    }
                    Column {
                        visible: !row.editing
                        x: 18
                        width: parent.width - 36 - (markBox.visible ? markBox.width + 6 : 0)
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            objectName: "chatTitle"
                            width: parent.width
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            text: row.title
                            font.pointSize: 13
                            color: OV.primary
                        }
                        Text {
                            objectName: "chatTime"
                            width: parent.width
                            elide: Text.ElideRight
                            text: row.timeLine
                            font.pointSize: 11
                            color: OV.secondary
                        }
                    }
                    Item {
                        id: markBox
                        visible: !row.editing && row.mark.length > 0
                        anchors.right: parent.right
                        anchors.rightMargin: 18
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        Spinner {
                            objectName: "chatSpinner"
                            anchors.centerIn: parent
                            small: true
                            running: row.mark === "spinner"
                            Accessible.role: Accessible.Animation
                            Accessible.name: OV.text("Answering…")
                        }
                        Rectangle {
                            objectName: "chatDot"
                            visible: row.mark === "dot"
                            anchors.centerIn: parent
                            width: 7
                            height: 7
                            radius: 3.5
                            color: OV.accent
                            Accessible.role: Accessible.Indicator
                            Accessible.name: OV.text("New answer")
                        }
                    }
                    FieldStyle {
                        id: titleField
                        objectName: "titleField"
                        visible: row.editing
                        x: 14
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: OV.text("Title")
                        text: row.editing ? root.list.renameText : ""
                        onTextEdited: root.list.renameText = text
                        onAccepted: root.list.commitRename()
                        // The title's start in view until the person clicks in.
                        onTextChanged: {
                            if (!activeFocus)
                                cursorPosition = 0;
                        }
                    }
                    PopupMenu {
                        id: rowMenu
                        objectName: "rowMenu"
                        implicitWidth: 180
                        entries: [{
                                "title": root.list.pinText(row.pinned),
                                "action": "pin"
                            }, {
                                "title": OV.text("Rename"),
                                "action": "rename"
                            }, {
                                "action": ""
                            }, {
                                "title": OV.text("Delete"),
                                "action": "delete",
                                "destructive": true
                            }]
                        onTriggered: action => {
                            if (action === "pin")
                                root.list.togglePin(row.chatId);
                            else if (action === "rename")
                                root.list.startRename(row.chatId);
                            else if (action === "delete")
                                root.list.remove(row.chatId);
                        }
                    }
                }
            }
            Text {
                objectName: "emptyState"
                visible: root.list.emptyText.length > 0
                anchors.centerIn: chats
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.list.emptyText
                font.pointSize: 12
                color: OV.secondary
            }
        }

        Item {
            objectName: "chatColumn"
            T.SplitView.fillWidth: true
            // The column's top: the toolbar's place, holding its one item.
            Item {
                id: bar
                objectName: "chatBar"
                width: parent.width
                height: 40
            }
            ChatView {
                id: chatView
                anchors.top: bar.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                column: root.column
                menus: root.menus
            }
            T.AbstractButton {
                id: newChat
                objectName: "newChatButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 6
                width: 28
                height: 28
                hoverEnabled: true
                onClicked: root.list.newChat()
                Accessible.role: Accessible.Button
                Accessible.name: OV.text("New Chat")
                background: Rectangle {
                    radius: 6
                    color: newChat.down ? OV.alpha(OV.primary, 0.1) : newChat.hovered ? OV.alpha(OV.primary, 0.05) : "transparent"
                }
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "square.and.pencil"
                        size: 15
                        tint: OV.secondary
                    }
                }
                Tip {
                    text: OV.text("New Chat (⌘N)")
                    shown: newChat.hovered
                }
            }
        }
    }
}
