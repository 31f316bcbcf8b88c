// The cards under an answer: the header, then one card per reference (the
// first five of seven or more until "Show All" is pressed). `cards` are
// card_view maps in the answer's order, `posters` and `fileUrls` their
// poster and drag URLs ("" for none); `act(index, action)` tells what a
// card asked for, `shown(index)` that a card's item was made. New maps
// redraw the cards in place: an open menu or a hover stays.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Column {
    id: root
    property var cards: []
    property var posters: []
    property var fileUrls: []
    signal act(int index, string action)
    signal shown(int index)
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
        model: list.shown
        delegate: AskFileCard {
            required property int index
            width: root.width
            card: root.cards[index] ?? ({})
            poster: root.posters[index] ?? ""
            fileUrl: root.fileUrls[index] ?? ""
            onAct: action => root.act(index, action)
            Component.onCompleted: root.shown(index)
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
