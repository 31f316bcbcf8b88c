// The chat column: the current chat's questions and answers (a lazy list
// that keeps its end in view as the column's model says), or the welcome
// view while the chat has none, and the composer under them with the
// source and scope menus. It keeps no state: every value comes from the
// column's and the menus' models, and every action goes back to them.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Rectangle {
    id: root
    required property ChatColumnModel column
    required property AskMenusModel menus
    // How long an animated scroll to the end takes.
    property int scrollDuration: 250
    objectName: "chatView"
    color: OV.window

    Item {
        id: upper
        objectName: "chatUpper"
        width: parent.width
        anchors.top: parent.top
        anchors.bottom: composerArea.top

        ScrollList {
            id: list
            objectName: "messageList"
            visible: root.column.showsMessages
            anchors.fill: parent
            // The rows' column: at most 760 wide, 28 from each side, centred.
            readonly property real rowWidth: Math.max(0, Math.min(760, width - 56))
            readonly property real rowX: (width - rowWidth) / 2
            model: root.column.messages
            spacing: 22
            topMargin: 24
            bottomMargin: 12
            footer: Item {
                objectName: "end"
                width: list.width
                // The rows' spacing stands above it too.
                height: 22 + 6
            }
            delegate: Loader {
                id: row
                required property string messageId
                required property string conversationId
                required property bool question
                required property string text
                required property bool hasAttachment
                required property string attachmentName
                required property string attachmentLocation
                required property string attachmentIcon
                required property bool busy
                required property bool last
                required property bool canRetry
                x: list.rowX
                width: list.rowWidth
                sourceComponent: question ? questionRow : answerRow
                Component {
                    id: questionRow
                    QuestionRow {
                        width: row.width
                        text: row.text
                        hasAttachment: row.hasAttachment
                        attachmentName: row.attachmentName
                        attachmentLocation: row.attachmentLocation
                        attachmentIcon: row.attachmentIcon
                    }
                }
                Component {
                    id: answerRow
                    AnswerRow {
                        width: row.width
                        conversationId: row.conversationId
                        messageId: row.messageId
                        busy: row.busy
                        last: row.last
                        canRetry: row.canRetry
                    }
                }
            }
            // Brings the end into view, at once or animated.
            function toEnd(animated) {
                settler.stop();
                const from = contentY;
                positionViewAtEnd();
                if (!animated)
                    return;
                const to = contentY;
                if (from === to)
                    return;
                contentY = from;
                settler.to = to;
                settler.start();
            }
            NumberAnimation {
                id: settler
                target: list
                property: "contentY"
                duration: root.scrollDuration
                easing.type: Easing.InOutQuad
            }
            onVisibleChanged: {
                if (visible)
                    root.column.shown();
            }
            Component.onCompleted: {
                if (visible)
                    root.column.shown();
            }
        }
        AskWelcomeView {
            objectName: "welcome"
            visible: !root.column.showsMessages
            anchors.fill: parent
            ready: root.column.ready
            examples: root.column.examples
            setup: root.menus.setupActions
            noticeText: root.menus.noticeText
            noticeAction: root.menus.noticeAction
            onExample: text => root.column.sendExample(text)
            onRun: id => root.menus.run(id)
        }
    }
    Item {
        id: composerArea
        width: parent.width
        height: composer.implicitHeight + 8 + 18
        anchors.bottom: parent.bottom
        AskComposer {
            id: composer
            // At most 760 wide, 24 from each side, centred.
            width: Math.max(0, Math.min(760, parent.width - 48))
            x: (parent.width - width) / 2
            y: 8
            height: implicitHeight
            draft: root.column.draft
            placeholder: root.column.placeholder
            hasAttachment: root.column.hasAttachment
            attachmentName: root.column.attachmentName
            attachmentLocation: root.column.attachmentLocation
            attachmentIcon: root.column.attachmentIcon
            busy: root.column.busy
            canSend: root.column.canSend
            focusTick: root.column.focusTick
            onEdited: text => root.column.draft = text
            onSend: root.column.send()
            onStop: root.column.stop()
            onRemoveAttachment: root.column.removeAttachment()
            menus: Component {
                Row {
                    spacing: 14
                    AskSourceMenu {
                        text: root.menus.sourceLabel
                        symbol: root.menus.sourceSymbol
                        entries: root.menus.sourceEntries
                        onChosen: action => root.menus.chooseSource(action)
                    }
                    AskScopeMenu {
                        text: root.menus.scopeLabel
                        symbol: root.menus.scopeSymbol
                        entries: root.menus.scopeEntries
                        enabled: root.menus.scopeEnabled
                        onChosen: action => root.menus.chooseScope(action)
                    }
                }
            }
        }
    }
    Connections {
        target: root.column
        function onScrollToEnd(animated) {
            if (list.visible)
                list.toEnd(animated);
        }
    }
}
