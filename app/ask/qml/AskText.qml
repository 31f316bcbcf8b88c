// One selectable text of an answer (a heading, a paragraph, a list item, a
// table cell): the inline markdown of `source` as the cache's rich text,
// read-only; a clicked link goes to the answer's link handler.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

TextEdit {
    id: root
    property string source: ""
    property AskMarkdownCache cache: null
    property AskLinks links: null
    // Points between the lines of the text.
    property real lineSpacing: 3
    readOnly: true
    selectByMouse: true
    persistentSelection: false
    activeFocusOnPress: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    color: OV.primary
    selectionColor: OV.alpha(OV.accent, 0.3)
    selectedTextColor: root.color
    font.pointSize: 14
    text: root.cache !== null ? root.cache.richText(root.source, OV.dark, root.lineSpacing) : ""
    onLinkActivated: link => {
        if (root.links !== null)
            root.links.open(link);
    }

    HoverHandler {
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
