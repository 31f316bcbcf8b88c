// One answer of the chat: the answer view over its row's model, with the
// remedy button, "Try Again" and the cards of the files it names. It draws
// nothing of its own; the row's model reads the message from the chat
// model, so the chat column hands in only which message it is and its
// three flags. The application installs the rows' services first.
// Required properties:
//   conversationId (string): the chat the message is in
//   messageId (string): the answer's id
//   busy (bool): the last message while the chat has a running turn
//   last (bool): the chat's last message
//   canRetry (bool): the chat has no running turn
import QtQuick
import Ostravane.Ask 1.0

Item {
    id: root
    required property string conversationId
    required property string messageId
    required property bool busy
    required property bool last
    required property bool canRetry
    // The row's model.
    readonly property alias rowModel: row
    objectName: "answerRow"
    implicitWidth: 520
    implicitHeight: view.implicitHeight

    AskAnswerRowModel {
        id: row
        conversationId: root.conversationId
        messageId: root.messageId
        busy: root.busy
        last: root.last
        canRetry: root.canRetry
    }
    AskAnswerView {
        id: view
        width: root.width
        answer: row.answer
        cache: row.cache
        links: row.links
        stepsExpanded: false
        cards: row.showCards ? cardsComponent : null
    }
    Component {
        id: cardsComponent
        AskFileCards {
            cards: row.cards
            posters: row.posters
            fileUrls: row.fileUrls
            onAct: (index, action) => row.act(index, action)
            onShown: index => row.load(index)
        }
    }
}
