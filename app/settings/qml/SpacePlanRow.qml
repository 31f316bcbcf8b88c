// One space's plan in a row: the folder, the space's name over the plan
// line, and the storage text. The texts come from the pane's model.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0

RowLayout {
    id: row

    property string title: ""
    property string line: ""
    property string storage: ""

    spacing: 12

    Item {
        Layout.preferredWidth: 22
        Layout.preferredHeight: 22
        Symbol {
            anchors.centerIn: parent
            name: "folder"
            size: 15
            tint: OV.primary
        }
    }
    Column {
        Layout.fillWidth: true
        spacing: 2
        Text {
            text: row.title
            font.pointSize: 13
            color: OV.primary
            elide: Text.ElideRight
            width: parent.width
        }
        Text {
            objectName: "planLine"
            text: row.line
            font.pointSize: 11
            color: OV.secondary
            elide: Text.ElideRight
            width: parent.width
        }
    }
    Text {
        objectName: "planStorage"
        text: row.storage
        font.pointSize: 12
        color: OV.secondary
    }
}
