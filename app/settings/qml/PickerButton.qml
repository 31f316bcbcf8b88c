// A pick list: the chosen title on a pill that opens the menu of every
// title; `chosen(index)` tells which one was picked.
import QtQuick
import Ostravane.Design 1.0

OutlinePill {
    id: picker

    property var titles: []
    property int current: -1
    signal chosen(int index)

    text: (current >= 0 && current < titles.length ? titles[current] : "") + "  \u25be"
    onClicked: menu.open()

    PopupMenu {
        id: menu
        objectName: "pickerMenu"
        y: picker.height + 4
        entries: picker.titles.map((title, index) => ({
                        "title": title,
                        "action": String(index)
                    }))
        onTriggered: action => picker.chosen(parseInt(action))
    }
}
