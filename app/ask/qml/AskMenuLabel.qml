// A borderless menu button: a symbol at 11 points, the text and a chevron,
// 12 points medium in the secondary colour; a press opens `entries` in the
// design system's PopupMenu, and a choice is told by `chosen`.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: root
    property string symbol: ""
    property string tooltip: ""
    property var entries: []
    readonly property alias menu: popup
    signal chosen(string action)
    implicitWidth: row.implicitWidth
    implicitHeight: 22
    hoverEnabled: true
    text: ""
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text
    onClicked: popup.open()

    contentItem: Item {
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: root.symbol
                size: 11
                tint: OV.secondary
            }
            Text {
                objectName: "menuLabel"
                anchors.verticalCenter: parent.verticalCenter
                maximumLineCount: 1
                text: root.text
                font.pointSize: 12
                font.weight: Font.Medium
                color: OV.secondary
            }
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 9
                tint: OV.secondary
            }
        }
    }
    Tip {
        text: root.tooltip
        shown: root.hovered && !popup.visible
    }
    PopupMenu {
        id: popup
        y: root.height + 4
        implicitWidth: 320
        entries: root.entries
        onTriggered: action => root.chosen(action)
    }
}
