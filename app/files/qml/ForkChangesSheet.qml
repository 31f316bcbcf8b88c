// The changes sheet of a fork: the headline, what the fork changed (or,
// once applied, what applying did to each change; conflicting lines in
// orange), the conflict note, "Close" and "Apply to Original". Return
// applies while the button is enabled; Escape dismisses it.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Sheet {
    id: sheet

    property ForksPaneModel forks

    shown: forks ? forks.sheetShown : false
    width: 520 + leftPadding + rightPadding
    onAccepted: forks.acceptSheet()
    onRejected: forks.dismiss()

    Column {
        width: sheet.availableWidth
        spacing: 8

        Text {
            objectName: "sheetTitle"
            text: sheet.forks ? sheet.forks.sheetTitle : ""
            font.pointSize: 14
            font.weight: Font.DemiBold
            color: OV.primary
        }
        Rectangle {
            width: parent.width
            height: 240
            radius: 8
            color: OV.alpha(OV.primary, 0.03)
            border.width: 1
            border.color: OV.hairline
            ListView {
                id: list
                objectName: "changeList"
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                spacing: 6
                model: sheet.forks ? sheet.forks.changeRows : null
                delegate: RowLayout {
                    id: changeRow
                    required property string path
                    required property string line
                    required property bool conflict
                    required property string symbol
                    objectName: "changeRow"
                    width: ListView.view ? ListView.view.width : 0
                    spacing: 8
                    Symbol {
                        Layout.alignment: Qt.AlignVCenter
                        name: changeRow.symbol
                        size: 14
                        tint: OV.secondary
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            width: parent.width
                            text: changeRow.path
                            font.pointSize: 12
                            color: OV.primary
                            elide: Text.ElideMiddle
                        }
                        Text {
                            objectName: "changeLine"
                            width: parent.width
                            text: changeRow.line
                            font.pointSize: 11
                            color: changeRow.conflict ? OV.warning : OV.secondary
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
        RowLayout {
            width: parent.width
            spacing: 8
            Text {
                id: note
                objectName: "conflictNote"
                Layout.fillWidth: true
                visible: sheet.forks ? sheet.forks.showConflictNote : false
                text: OV.text("Orange changes were also made in the original; Apply skips them.")
                font.pointSize: 11
                color: OV.secondary
                wrapMode: Text.Wrap
            }
            Item {
                visible: !note.visible
                Layout.fillWidth: true
            }
            OutlinePill {
                objectName: "closeSheet"
                text: OV.text("Close")
                onClicked: sheet.forks.close()
            }
            Filled {
                objectName: "applyFork"
                text: OV.text("Apply to Original")
                enabled: sheet.forks ? sheet.forks.canApply : false
                onClicked: sheet.forks.apply()
            }
        }
    }
}
