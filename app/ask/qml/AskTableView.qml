// A table of an answer: AskTableLayout places the cells (row-major, as
// ask_table_cells lists them) within the width it is given; the grid is
// clipped to radius 9 where the scene graph has shaders (square under the
// software renderer) and outlined.
import QtQuick
import Qt5Compat.GraphicalEffects
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Item {
    id: root
    property var block: ({})
    property AskMarkdownCache cache: null
    property AskLinks links: null
    property color ink: OV.primary
    readonly property bool shaders: GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown
    implicitHeight: grid.implicitHeight

    Item {
        id: box
        width: grid.implicitWidth
        height: grid.implicitHeight
        layer.enabled: root.shaders
        layer.effect: OpacityMask {
            maskSource: mask
        }

        AskTableLayout {
            id: grid
            objectName: "tableLayout"
            columns: root.block.columns
            offeredWidth: root.width
            width: implicitWidth
            height: implicitHeight
        }
        // The cells go into the layout, which places them; the Repeater
        // stands beside it so that the file reads without the layout's type.
        Repeater {
            parent: grid
            model: root.block.cells
            delegate: Rectangle {
                id: cell
                required property var modelData
                objectName: "tableCell"
                implicitWidth: cellText.implicitWidth + 20
                implicitHeight: cellText.implicitHeight + 14
                color: cell.modelData.header ? OV.alpha(OV.primary, 0.055) : "transparent"
                AskText {
                    id: cellText
                    objectName: "cellText"
                    x: 10
                    y: 7
                    width: cell.width - 20
                    source: cell.modelData.text
                    cache: root.cache
                    links: root.links
                    color: root.ink
                    lineSpacing: 2
                    font.pointSize: 13
                    font.weight: cell.modelData.header ? Font.DemiBold : Font.Normal
                    horizontalAlignment: cell.modelData.align === "center" ? TextEdit.AlignHCenter : cell.modelData.align === "trailing" ? TextEdit.AlignRight : TextEdit.AlignLeft
                }
                Rectangle {
                    objectName: "cellLine"
                    visible: cell.modelData.line > 0
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: OV.alpha(OV.primary, cell.modelData.line === 1 ? 0.12 : 0.07)
                }
            }
        }
    }
    Rectangle {
        id: mask
        width: box.width
        height: box.height
        radius: 9
        visible: false
    }
    Rectangle {
        objectName: "tableOutline"
        width: box.width
        height: box.height
        radius: 9
        color: "transparent"
        border.width: 1
        border.color: OV.alpha(OV.primary, 0.12)
    }
}
