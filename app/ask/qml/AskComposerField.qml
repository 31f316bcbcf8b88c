// The question field: plain text at 14 points in a Flickable without
// scroll indicators, 22 to 140 points high. ComposerKeys decides its keys,
// keeps its text in step with `draft` and gives it the focus.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Flickable {
    id: root
    property string draft: ""
    property int focusTick: 0
    property bool escapeEnabled: false
    readonly property alias edit: edit
    signal edited(string text)
    signal submit
    signal escapePressed
    objectName: "composerField"
    implicitHeight: Math.max(22, Math.min(140, edit.implicitHeight))
    contentWidth: width
    contentHeight: edit.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    TextEdit {
        id: edit
        objectName: "composerEdit"
        width: root.width
        leftPadding: 5
        rightPadding: 5
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        persistentSelection: true
        font.pointSize: 14
        color: OV.primary
        selectionColor: OV.alpha(OV.accent, 0.35)
        selectedTextColor: OV.primary
        Accessible.name: OV.text("Question")
        // Keeps the caret in view as the text grows.
        onCursorRectangleChanged: {
            if (cursorRectangle.y < root.contentY)
                root.contentY = cursorRectangle.y;
            else if (cursorRectangle.y + cursorRectangle.height > root.contentY + root.height)
                root.contentY = cursorRectangle.y + cursorRectangle.height - root.height;
        }
    }
    ComposerKeys {
        target: edit
        text: root.draft
        focusTick: root.focusTick
        escapeEnabled: root.escapeEnabled
        onEdited: text => root.edited(text)
        onSubmit: root.submit()
        onEscapePressed: root.escapePressed()
    }
}
