// A confirmation: a title, a message and one action, with Cancel beside
// it; shown while `shown` (a model's flag). Return is the action, Escape
// cancels.
import QtQuick
import Ostravane.Design 1.0

Sheet {
    id: dialog

    property string title: ""
    property string message: ""
    property string action: ""
    property bool destructive: false

    width: 360

    Column {
        width: dialog.availableWidth
        spacing: 10
        Text {
            width: parent.width
            text: dialog.title
            font.pointSize: 14
            font.weight: Font.DemiBold
            color: OV.primary
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: dialog.message.length > 0
            text: dialog.message
            font.pointSize: 12
            color: OV.secondary
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            topPadding: 6
            OutlinePill {
                objectName: "confirmCancel"
                text: OV.text("Cancel")
                onClicked: dialog.rejected()
            }
            Filled {
                objectName: "confirmAction"
                text: dialog.action
                color: dialog.destructive ? OV.danger : OV.accent
                onClicked: dialog.accepted()
            }
        }
    }
}
