// One tool step: its state icon, its label (with the ticking time while it
// runs), the stopped or failure line, and in the opened list of a finished
// answer its raw call. The row's roles come from AskStepsModel.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Row {
    id: row
    required property string icon
    required property string symbol
    required property string title
    required property string status
    required property string statusText
    required property string raw
    required property bool showRaw
    required property bool running
    required property var started
    // The list shows raw lines (only the opened list of a finished answer).
    property bool rawShown: false
    objectName: "stepRow"
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: row.title + (row.statusText.length > 0 ? ", " + row.statusText : "")

    Item {
        width: 14
        height: 16
        Spinner {
            objectName: "stepProgress"
            anchors.centerIn: parent
            visible: row.icon === "progress"
            running: visible
            small: true
            scale: 0.8
        }
        Symbol {
            objectName: "stepIcon"
            anchors.centerIn: parent
            visible: row.icon !== "progress"
            name: row.symbol
            size: row.icon === "stopped" ? 10 : 9
            tint: row.icon === "failed" ? OV.danger : OV.tertiary
        }
    }
    Column {
        width: row.width - 22
        spacing: 2
        Row {
            width: parent.width
            spacing: 6
            // The label's one-line width, so that the time follows its end.
            TextMetrics {
                id: titleWidth
                text: row.title
                font.pointSize: 12.5
            }
            Text {
                objectName: "stepTitle"
                width: Math.min(Math.ceil(titleWidth.advanceWidth) + 1, parent.width - (elapsed.active ? elapsed.width + 6 : 0))
                text: row.title
                textFormat: Text.PlainText
                font.pointSize: 12.5
                color: row.running ? OV.primary : OV.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Loader {
                id: elapsed
                active: row.running && row.started >= 0
                visible: active
                sourceComponent: AskElapsed {
                    since: row.started
                }
            }
        }
        TextEdit {
            objectName: "stepStatus"
            visible: row.status !== "none"
            width: parent.width
            readOnly: true
            selectByMouse: row.status === "failed"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: row.statusText
            font.pointSize: 12
            color: row.status === "failed" ? OV.alpha(OV.danger, 0.9) : OV.tertiary
        }
        TextEdit {
            objectName: "stepRaw"
            visible: row.rawShown && row.showRaw
            width: parent.width
            // At most 2 lines.
            height: Math.min(implicitHeight, 2 * (implicitHeight / Math.max(1, lineCount)))
            clip: true
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            text: row.raw
            font.family: "monospace"
            font.pointSize: 10.5
            color: OV.tertiary
        }
    }
}
