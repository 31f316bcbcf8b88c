// The launcher shortcut's pick list at its natural size: the chosen label
// on an outlined pill that opens the menu of the four choices.
import QtQuick
import Ostravane.Design 1.0

OutlinePill {
    id: picker

    property var titles: []
    property int current: -1
    signal chosen(int index)

    height: 28
    text: (current >= 0 && current < titles.length ? titles[current] : "") + "  \u25be"
    onClicked: menu.open()

    PopupMenu {
        id: menu
        objectName: "shortcutMenu"
        y: picker.height + 4
        entries: picker.titles.map((title, index) => ({
                        "title": title,
                        "action": String(index),
                        "checkable": true,
                        "checked": index === picker.current
                    }))
        onTriggered: action => picker.chosen(parseInt(action))
    }
}
