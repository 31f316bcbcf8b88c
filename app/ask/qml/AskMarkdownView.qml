// An answer's markdown: a column of its blocks, spacing 10. The blocks come
// from the cache through AskBlocksModel, which tells the column only the
// blocks that changed, so that while the answer streams the blocks above
// the growing one keep their items.
import QtQuick
import Ostravane.Ask 1.0

Column {
    id: root
    property string messageId: ""
    property string text: ""
    // Where the text comes from instead of `text` (an answer's model gives
    // its own, which tells when the text only grew).
    property AskMessageText source: null
    property AskMarkdownCache cache: null
    property AskLinks links: null
    spacing: 10

    Repeater {
        objectName: "blocks"
        model: AskBlocksModel {
            cache: root.cache
            messageId: root.messageId
            text: root.text
            source: root.source
        }
        delegate: AskBlockView {
            required property var model
            objectName: "block"
            width: root.width
            block: model.block
            cache: root.cache
            links: root.links
        }
    }
}
