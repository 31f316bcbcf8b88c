// One item of the team shelf: its kind's symbol (purple when an agent put it
// there), its title and who put it there when, and for a sized file its
// size. A click opens, reveals or copies it; the context menu offers the
// same, a copy and "Take Off the Shelf": each says `triggered` with its
// action ("open", "copy", "remove").
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: row
    required property var item
    required property var shelf
    signal triggered(string action)
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    implicitHeight: Math.max(symbol.height, texts.implicitHeight)
    implicitWidth: 300

    onClicked: row.triggered("open")

    contentItem: Item {
        Symbol {
            id: symbol
            objectName: "shelfSymbol"
            y: 2
            name: row.item.symbol
            size: 11
            tint: row.item.agent ? "#af52de" : OV.secondary
        }
        Column {
            id: texts
            anchors {
                left: symbol.right
                leftMargin: 6
                right: parent.right
            }
            spacing: 1
            Text {
                objectName: "shelfTitle"
                width: parent.width
                text: row.item.title
                font.pointSize: 12
                color: OV.primary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Row {
                spacing: 4
                Text {
                    text: row.item.author
                    font.pointSize: 10
                    color: OV.secondary
                }
                Text {
                    text: "·"
                    font.pointSize: 10
                    color: OV.secondary
                }
                Text {
                    text: row.shelf.relativeTime(row.item.createdMs, row.shelf.clock)
                    font.pointSize: 10
                    color: OV.secondary
                }
                Text {
                    visible: row.item.size.length > 0
                    text: "·"
                    font.pointSize: 10
                    color: OV.secondary
                }
                Text {
                    objectName: "shelfSize"
                    visible: row.item.size.length > 0
                    text: row.item.size
                    font.pointSize: 10
                    color: OV.secondary
                }
            }
        }
    }
    background: Item {
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: point => {
            menu.x = point.position.x;
            menu.y = point.position.y;
            menu.open();
        }
    }
    PopupMenu {
        id: menu
        objectName: "shelfMenu"
        entries: row.item.menu
        onTriggered: action => row.triggered(action)
    }
    Tip {
        text: row.item.tooltip
        shown: row.hovered
    }
}
