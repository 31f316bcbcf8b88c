// The "Comments" tab: Show resolved and Reload, the error line, the
// threads (replies indented, Reply and Resolve or Reopen on a thread's
// first comment), the reply bar and the composer with its moment. Loads
// when shown and whenever Show resolved changes.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Rectangle {
    id: view

    required property CommentsModel comments

    implicitWidth: 560
    implicitHeight: 420
    color: OV.surface
    Component.onCompleted: view.comments.appear()
    Component.onDestruction: {
        if (view.comments)
            view.comments.disappear();
    }

    Item {
        id: toolbar
        x: 16
        y: 12
        width: parent.width - 32
        height: 26
        SwitchStyle {
            objectName: "showResolved"
            anchors.verticalCenter: parent.verticalCenter
            text: OV.text("Show resolved")
            checked: view.comments.showResolved
            onClicked: {
                view.comments.showResolved = checked;
                checked = Qt.binding(() => view.comments.showResolved);
            }
        }
        Quiet {
            id: reload
            objectName: "reloadButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            text: ""
            onClicked: view.comments.reload()
            Symbol {
                anchors.centerIn: parent
                name: "arrow.clockwise"
                tint: OV.secondary
                size: 14
            }
            HoverHandler {
                id: reloadHover
            }
            Tip {
                shown: reloadHover.hovered
                text: OV.text("Reload")
            }
        }
    }
    Text {
        id: errorLine
        objectName: "errorText"
        anchors.top: toolbar.bottom
        anchors.topMargin: 8
        x: 16
        width: parent.width - 32
        visible: view.comments.error.length > 0
        height: visible ? implicitHeight : 0
        text: view.comments.error
        font.pointSize: 12
        color: OV.danger
        wrapMode: Text.Wrap
    }
    ListView {
        id: list
        anchors.top: errorLine.bottom
        anchors.topMargin: 8
        anchors.bottom: bottomBar.top
        anchors.bottomMargin: 8
        x: 16
        width: parent.width - 32
        clip: true
        model: CommentListModel {
            comments: view.comments
        }
        delegate: Item {
            id: row

            required property string commentId
            required property bool reply
            required property string atLabel
            required property string author
            required property bool agent
            required property string time
            required property string body
            required property bool resolved
            required property string resolveTitle

            objectName: "commentRow"
            width: ListView.view.width
            height: block.implicitHeight + 4

            Column {
                id: block
                x: row.reply ? 24 : 0
                y: 2
                width: row.width - x - (threadButtons.visible ? threadButtons.width + 8 : 0)
                spacing: 3
                Row {
                    spacing: 6
                    Rectangle {
                        visible: row.atLabel.length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: atText.implicitWidth + 10
                        height: atText.implicitHeight + 2
                        radius: height / 2
                        color: OV.alpha(OV.accent, 0.18)
                        Text {
                            id: atText
                            anchors.centerIn: parent
                            text: row.atLabel
                            font.pointSize: 10
                            font.family: "monospace"
                            color: OV.primary
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.author
                        font.pointSize: 12
                        font.weight: Font.Medium
                        color: OV.primary
                    }
                    AgentBadge {
                        objectName: "agentBadge"
                        visible: row.agent
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.time
                        font.pointSize: 11
                        color: OV.secondary
                    }
                }
                TextEdit {
                    objectName: "commentBody"
                    width: parent.width
                    text: row.body
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pointSize: 13
                    color: row.resolved ? OV.secondary : OV.primary
                    selectionColor: OV.alpha(OV.accent, 0.35)
                    selectedTextColor: OV.primary
                }
            }
            Row {
                id: threadButtons
                objectName: "threadButtons"
                visible: !row.reply
                anchors.right: parent.right
                y: 2
                spacing: 8
                CaptionButton {
                    objectName: "replyButton"
                    text: OV.text("Reply")
                    onClicked: view.comments.reply(row.commentId)
                }
                CaptionButton {
                    objectName: "resolveButton"
                    text: row.resolveTitle
                    onClicked: view.comments.resolve(row.commentId, !row.resolved)
                }
            }
        }
    }
    Text {
        objectName: "emptyText"
        anchors.centerIn: list
        visible: view.comments.emptyText.length > 0
        text: view.comments.emptyText
        font.pointSize: 13
        color: OV.secondary
    }
    Column {
        id: bottomBar
        x: 16
        width: parent.width - 32
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        spacing: 6
        Row {
            objectName: "replyBar"
            visible: view.comments.replying
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: view.comments.replyText
                font.pointSize: 11
                color: OV.secondary
            }
            CaptionButton {
                objectName: "cancelReply"
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text("Cancel")
                onClicked: view.comments.cancelReply()
            }
        }
        Row {
            width: parent.width
            spacing: 8
            FieldStyle {
                id: moment
                objectName: "momentField"
                visible: !view.comments.replying
                anchors.verticalCenter: parent.verticalCenter
                width: 64
                placeholderText: OV.text("m:ss")
                text: view.comments.at
                onTextEdited: view.comments.at = text
                HoverHandler {
                    id: momentHover
                }
                Tip {
                    shown: momentHover.hovered
                    text: OV.text("Optional: the moment of the video or audio the comment is about")
                }
            }
            GrowingTextArea {
                id: draft
                objectName: "draftField"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (moment.visible ? moment.width + 8 : 0) - send.width - 8
                placeholderText: view.comments.placeholder
                text: view.comments.draft
                onAccepted: view.comments.send()
                Connections {
                    target: draft.area
                    function onTextChanged() {
                        if (draft.area.text !== view.comments.draft)
                            view.comments.draft = draft.area.text;
                    }
                }
            }
            Pill {
                id: send
                objectName: "sendButton"
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text("Send")
                enabled: view.comments.canSend
                onClicked: view.comments.send()
            }
        }
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: view.comments.send()
    }
}
