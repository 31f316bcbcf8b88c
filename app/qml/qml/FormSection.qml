// A section of a grouped form: an optional header above, its rows on a card
// with a hairline between them, and an optional footer in the caption
// style below. Disabled, it is faded and takes no input.
import QtQuick
import Ostravane.Design 1.0

Column {
    id: section

    property string header: ""
    property string footer: ""
    default property alias rows: rowsColumn.data
    readonly property real rowSpacing: 10

    spacing: 6
    opacity: enabled ? 1 : 0.45

    Text {
        objectName: "sectionHeader"
        visible: section.header.length > 0
        width: section.width
        leftPadding: 4
        text: section.header
        font.pointSize: 11
        font.weight: Font.DemiBold
        color: OV.secondary
        elide: Text.ElideRight
    }
    Rectangle {
        width: section.width
        height: rowsColumn.implicitHeight + 20
        radius: 8
        color: OV.surface
        border.width: 1
        border.color: OV.hairline
        Column {
            id: rowsColumn
            x: 12
            y: 10
            width: parent.width - 24
            spacing: section.rowSpacing
        }
    }
    Text {
        objectName: "sectionFooter"
        visible: section.footer.length > 0
        width: section.width
        leftPadding: 4
        rightPadding: 4
        text: section.footer
        font.pointSize: 11
        color: OV.secondary
        wrapMode: Text.Wrap
    }
}
