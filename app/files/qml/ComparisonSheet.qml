// Two versions compared: the core's summary lines, the first as a
// heading, selectable; Done (also Return) closes it.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Sheet {
    id: sheet

    required property VersionsModel versions

    shown: sheet.versions.comparing
    width: 460
    onAccepted: sheet.versions.closeComparison()
    onRejected: sheet.versions.closeComparison()

    Column {
        width: sheet.availableWidth
        spacing: 6
        Repeater {
            model: sheet.versions.comparisonLines
            delegate: TextEdit {
                required property string modelData
                required property int index
                objectName: "comparisonLine"
                width: sheet.availableWidth
                text: modelData
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pointSize: index === 0 ? 14 : 12
                font.weight: index === 0 ? Font.DemiBold : Font.Normal
                color: OV.primary
                selectionColor: OV.alpha(OV.accent, 0.35)
                selectedTextColor: OV.primary
            }
        }
        Item {
            width: parent.width
            height: done.implicitHeight + 8
            Pill {
                id: done
                objectName: "doneButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                text: OV.text("Done")
                key: "\u21a9"
                onClicked: sheet.versions.closeComparison()
            }
        }
    }
}
