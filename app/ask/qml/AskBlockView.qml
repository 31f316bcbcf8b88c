// One block of an answer, by its kind; what it shows (sizes, paddings,
// markers, cells) is ask_block_view's map in `block`. A quote draws its
// blocks with this view again, in the secondary style.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Item {
    id: root
    property var block: ({})
    property AskMarkdownCache cache: null
    property AskLinks links: null
    // Set within a quote, for every block it holds.
    property bool secondary: false
    readonly property color ink: root.secondary ? OV.secondary : OV.primary
    implicitHeight: loader.item !== null ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        width: root.width
        sourceComponent: {
            switch (root.block.kind) {
            case "heading":
                return heading;
            case "paragraph":
                return paragraph;
            case "list":
                return list;
            case "quote":
                return quote;
            case "code":
                return code;
            case "table":
                return table;
            case "rule":
                return rule;
            }
            return null;
        }
    }

    Component {
        id: heading
        Item {
            implicitHeight: headingText.y + headingText.implicitHeight
            AskText {
                id: headingText
                objectName: "headingText"
                y: root.block.topPadding
                width: parent.width
                source: root.block.text
                cache: root.cache
                links: root.links
                color: root.ink
                lineSpacing: 0
                font.pointSize: root.block.fontSize
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: headingText.getText(0, headingText.length)
            }
        }
    }

    Component {
        id: paragraph
        AskText {
            objectName: "paragraphText"
            source: root.block.text
            cache: root.cache
            links: root.links
            color: root.ink
        }
    }

    Component {
        id: list
        Column {
            id: rows
            spacing: 5
            Repeater {
                model: root.block.items
                delegate: Item {
                    id: row
                    required property var modelData
                    objectName: "listRow"
                    width: rows.width
                    implicitHeight: Math.max(marker.height, itemText.implicitHeight)
                    Item {
                        id: marker
                        objectName: "listMarker"
                        x: row.modelData.indent
                        width: Math.max(row.modelData.markerWidth, markerText.implicitWidth)
                        height: markerText.implicitHeight
                        Text {
                            id: markerText
                            objectName: "markerText"
                            anchors.right: parent.right
                            visible: row.modelData.marker !== "check"
                            text: row.modelData.markerText
                            textFormat: Text.PlainText
                            font.pointSize: 14
                            color: OV.secondary
                        }
                        Symbol {
                            objectName: "markerBox"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.marker === "check"
                            name: row.modelData.symbol
                            size: 12
                            tint: row.modelData.checked ? OV.accent : OV.secondary
                            Accessible.role: Accessible.CheckBox
                            Accessible.checkable: true
                            Accessible.checked: row.modelData.checked
                            Accessible.name: row.modelData.accessibleName
                        }
                    }
                    AskText {
                        id: itemText
                        objectName: "itemText"
                        x: marker.x + marker.width + 7
                        width: row.width - x
                        source: row.modelData.text
                        cache: root.cache
                        links: root.links
                        color: root.ink
                    }
                }
            }
        }
    }

    Component {
        id: quote
        Item {
            implicitHeight: quoted.implicitHeight
            Rectangle {
                objectName: "quoteBar"
                width: 3
                height: parent.height
                radius: 1.5
                color: OV.alpha(OV.primary, 0.16)
            }
            Column {
                id: quoted
                x: 15
                width: parent.width - x
                spacing: 8
                Repeater {
                    model: root.block.blocks
                    delegate: Loader {
                        required property var modelData
                        width: quoted.width
                        source: "AskBlockView.qml"
                        onLoaded: {
                            item.cache = root.cache;
                            item.links = root.links;
                            item.secondary = true;
                            item.block = modelData;
                        }
                    }
                }
            }
        }
    }

    Component {
        id: code
        Rectangle {
            implicitHeight: codeColumn.implicitHeight
            radius: 10
            color: OV.wash
            Column {
                id: codeColumn
                width: parent.width
                Text {
                    objectName: "codeLanguage"
                    visible: root.block.language.length > 0
                    width: parent.width
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    text: root.block.language
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pointSize: 10.5
                    font.weight: Font.Medium
                    color: OV.tertiary
                }
                Flickable {
                    objectName: "codeScroll"
                    width: parent.width
                    height: codeText.height
                    contentWidth: codeText.width
                    contentHeight: codeText.height
                    clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentWidth > width
                    TextEdit {
                        id: codeText
                        objectName: "codeText"
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.NoWrap
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: root.block.codeTop
                        bottomPadding: root.block.codeBottom
                        text: root.block.code
                        font.family: "monospace"
                        font.pointSize: 12
                        color: root.ink
                        selectionColor: OV.alpha(OV.accent, 0.3)
                        selectedTextColor: root.ink
                    }
                }
            }
        }
    }

    Component {
        id: table
        AskTableView {
            block: root.block
            cache: root.cache
            links: root.links
            ink: root.ink
        }
    }

    Component {
        id: rule
        Item {
            implicitHeight: 9
            Rectangle {
                objectName: "rule"
                y: 4
                width: parent.width
                height: 1
                color: OV.hairline
            }
        }
    }
}
