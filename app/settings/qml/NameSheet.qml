// The sheet of a space's name, for New Space and Rename: the title, its
// explanation, the "Name" field and Cancel beside the confirming button.
// Return confirms only while `canConfirm`; Escape cancels.
import QtQuick
import Ostravane.Design 1.0

Sheet {
    id: sheet

    property string title: ""
    property string explanation: ""
    property string confirmTitle: ""
    property string text: ""
    property bool canConfirm: false
    property string fieldName: "nameField"
    signal edited(string text)
    signal confirmed
    signal cancelled

    width: 380
    onAccepted: {
        if (sheet.canConfirm)
            sheet.confirmed();
    }
    onRejected: sheet.cancelled()

    Column {
        width: sheet.availableWidth
        spacing: 12
        Text {
            width: parent.width
            text: sheet.title
            font.pointSize: 14
            font.weight: Font.DemiBold
            color: OV.primary
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: OV.text(sheet.explanation)
            font.pointSize: 12
            color: OV.secondary
            wrapMode: Text.Wrap
        }
        Row {
            width: parent.width
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text("Name")
                font.pointSize: 13
                color: OV.primary
            }
            FieldStyle {
                objectName: sheet.fieldName
                width: parent.width - x
                placeholderText: OV.text("Project or team name")
                text: sheet.text
                onTextEdited: sheet.edited(text)
                onAccepted: {
                    if (sheet.canConfirm)
                        sheet.confirmed();
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            OutlinePill {
                objectName: "sheetCancel"
                text: OV.text("Cancel")
                onClicked: sheet.cancelled()
            }
            Filled {
                objectName: "sheetConfirm"
                text: OV.text(sheet.confirmTitle)
                enabled: sheet.canConfirm
                onClicked: sheet.confirmed()
            }
        }
    }
}
