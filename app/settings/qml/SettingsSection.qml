// A section of a pane: an optional header, its rows on a card, and an
// optional footer in the caption style.
import QtQuick
import Ostravane.Design 1.0

Column {
    id: section

    property string header: ""
    property string footer: ""
    property color fill: OV.surface
    default property alias rows: rowsColumn.data

    spacing: 6

    PaneHeader {
        visible: section.header.length > 0
        title: section.header
    }
    Rectangle {
        width: section.width
        height: rowsColumn.implicitHeight + 16
        radius: 8
        color: section.fill
        border.width: 1
        border.color: OV.hairline
        Column {
            id: rowsColumn
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 8
        }
    }
    Text {
        visible: section.footer.length > 0
        width: section.width
        text: OV.text(section.footer)
        font.pointSize: 11
        color: OV.secondary
        wrapMode: Text.Wrap
    }
}
