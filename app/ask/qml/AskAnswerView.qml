// The body of one answer: its five slots, as the answer's model says which
// show (the steps, the text or the typing dots, the failure panel or the
// stopped line, the file cards the answer row supplies, the copy button).
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Column {
    id: root
    required property AskAnswerModel answer
    property AskMarkdownCache cache: null
    property AskLinks links: null
    // Where the steps' list of a finished answer starts: folded.
    property bool stepsExpanded: false
    // The file cards, built while the answer is not busy.
    property Component cards: null
    spacing: 12

    AskStepsView {
        objectName: "stepsSlot"
        visible: root.answer.showSteps
        width: root.width
        answer: root.answer
        expanded: root.stepsExpanded
    }
    AskMarkdownView {
        objectName: "textSlot"
        visible: root.answer.showText
        width: root.width
        messageId: root.answer.messageId
        source: root.answer.markdown
        cache: root.cache
        links: root.links
    }
    AskTypingDots {
        objectName: "dotsSlot"
        visible: root.answer.showDots
    }
    AskErrorRow {
        objectName: "errorSlot"
        visible: root.answer.showError
        width: root.width
        message: root.answer.error
        detail: root.answer.errorDetail
        remedyTitle: root.answer.remedyTitle
        canRetry: root.answer.canRetry
        onRemedy: root.answer.remedy()
        onRetry: root.answer.retry()
    }
    Row {
        objectName: "stoppedSlot"
        visible: root.answer.showStopped
        spacing: 10
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "stop.circle"
                size: 12
                tint: OV.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text("Stopped")
                font.pointSize: 12
                color: OV.secondary
            }
        }
        Quiet {
            objectName: "stoppedRetry"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.answer.canRetry
            height: 24
            text: OV.text("Try Again")
            onClicked: root.answer.retry()
        }
    }
    Loader {
        objectName: "cardsSlot"
        active: root.answer.showCards && root.cards !== null
        visible: active
        width: root.width
        sourceComponent: root.cards
    }
    Item {
        objectName: "copySlot"
        visible: root.answer.showCopy
        width: copy.width
        height: copy.height - 2
        AskCopyButton {
            id: copy
            y: -2
            // Not made while the answer streams (the button shows only
            // after).
            copyText: root.answer.showCopy ? root.answer.text : ""
        }
    }
}
