// A failed answer's panel: the message (selectable), the detail when it
// says more (at most 4 lines), and the remedy and "Try Again" buttons when
// there are any; red at 7 % on a red outline at 18 %.
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: root
    property string message: ""
    property string detail: ""
    property string remedyTitle: ""
    property bool canRetry: false
    signal remedy
    signal retry
    implicitHeight: content.implicitHeight + 24
    radius: 10
    color: OV.alpha(OV.danger, 0.07)
    border.width: 1
    border.color: OV.alpha(OV.danger, 0.18)

    Column {
        id: content
        x: 12
        y: 12
        width: root.width - 24
        spacing: 10
        Row {
            width: parent.width
            spacing: 9
            Symbol {
                y: 2
                name: "exclamationmark.triangle.fill"
                size: 12
                tint: OV.danger
            }
            Column {
                width: parent.width - 21
                spacing: 4
                TextEdit {
                    objectName: "errorMessage"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: root.message
                    font.pointSize: 13
                    color: OV.primary
                }
                TextEdit {
                    id: detailText
                    objectName: "errorDetail"
                    visible: root.detail.length > 0
                    width: parent.width
                    // At most 4 lines.
                    height: Math.min(implicitHeight, 4 * (implicitHeight / Math.max(1, lineCount)))
                    clip: true
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: root.detail
                    font.pointSize: 11.5
                    color: OV.secondary
                }
            }
        }
        Row {
            objectName: "errorButtons"
            visible: root.remedyTitle.length > 0 || root.canRetry
            leftPadding: 21
            spacing: 8
            Pill {
                objectName: "remedyButton"
                visible: root.remedyTitle.length > 0
                height: 28
                text: root.remedyTitle
                onClicked: root.remedy()
            }
            OutlinePill {
                objectName: "retryButton"
                visible: root.canRetry
                height: 28
                text: OV.text("Try Again")
                onClicked: root.retry()
            }
        }
    }
}
