// One pane in the sidebar: its symbol and title, filled while shown.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: row

    property string symbol: ""
    property bool selected: false

    implicitWidth: 226
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10

    contentItem: Row {
        spacing: 10
        Item {
            width: 22
            height: parent.height
            Symbol {
                anchors.centerIn: parent
                name: row.symbol
                size: 14
                tint: OV.primary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font.pointSize: 13
            color: OV.primary
        }
    }
    background: Rectangle {
        radius: 8
        color: row.selected ? OV.alpha(OV.primary, 0.09) : "transparent"
    }
}
