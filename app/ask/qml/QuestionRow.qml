// A question of the chat: the chip of what it asked about (no remove
// button) over the bubble of its text as written, selectable, at the
// trailing edge and at least 80 points from the leading one.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: root
    property string text: ""
    property bool hasAttachment: false
    property string attachmentName: ""
    property string attachmentLocation: ""
    property string attachmentIcon: "application-x-generic"
    objectName: "questionRow"
    implicitHeight: column.implicitHeight
    implicitWidth: 520

    Column {
        id: column
        anchors.right: parent.right
        width: root.width - 80
        spacing: 6
        AskAttachmentChip {
            visible: root.hasAttachment
            anchors.right: parent.right
            name: root.attachmentName
            location: root.attachmentLocation
            icon: root.attachmentIcon
        }
        Rectangle {
            objectName: "questionBubble"
            anchors.right: parent.right
            width: Math.min(parent.width, question.implicitWidth + 28)
            height: question.height + 20
            radius: 16
            color: OV.alpha(OV.primary, 0.07)
            TextEdit {
                id: question
                x: 14
                y: 10
                width: Math.min(column.width - 28, implicitWidth)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: root.text
                font.pointSize: 14
                color: OV.primary
            }
        }
    }
}
