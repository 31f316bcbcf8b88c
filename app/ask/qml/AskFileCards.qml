// The cards under an answer: the header, then one card per reference (the
// first five of seven or more until "Show All" is pressed). `cards` are
// card_view maps in the answer's order; `act(index, action)` tells what a
// card asked for.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Column {
    id: root
    property var cards: []
    property var posters: []
    signal act(int index, string action)
    objectName: "fileCards"
    spacing: 6

    AskFileCardListModel {
        id: list
        count: root.cards.length
    }
    Text {
        objectName: "cardsHeader"
        bottomPadding: 1
        text: list.header
        font.pointSize: 12
        font.weight: Font.Medium
        color: OV.secondary
    }
    Repeater {
        model: root.cards.slice(0, list.shown)
        delegate: AskFileCard {
            required property var modelData
            required property int index
            width: root.width
            card: modelData
            poster: root.posters[index] ?? ""
            onAct: action => root.act(index, action)
        }
    }
    Quiet {
        objectName: "showAllButton"
        visible: list.showAllTitle.length > 0
        height: 28
        text: list.showAllTitle
        onClicked: list.expand()
    }
}
