// A context or pick menu drawn with the design system's colours. `entries`:
// [{title, action, destructive}], an empty action making a divider;
// `triggered(action)` tells which entry was chosen.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Popup {
    id: menu
    property var entries: []
    signal triggered(string action)
    padding: 4
    implicitWidth: 240
    implicitHeight: list.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    contentItem: Column {
        id: list
        Repeater {
            model: menu.entries
            delegate: T.AbstractButton {
                id: entry
                required property var modelData
                readonly property bool divider: modelData.action === ""
                objectName: "menuEntry"
                width: menu.availableWidth
                implicitHeight: divider ? 9 : 26
                enabled: !divider
                hoverEnabled: true
                text: modelData.title
                background: Rectangle {
                    radius: 5
                    color: entry.hovered && !entry.divider ? OV.alpha(OV.accent, 0.85) : "transparent"
                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        x: 6
                        width: parent.width - 12
                        height: 1
                        color: OV.alpha(OV.primary, 0.12)
                    }
                }
                contentItem: Text {
                    visible: !entry.divider
                    leftPadding: 8
                    verticalAlignment: Text.AlignVCenter
                    text: entry.text
                    font.pointSize: 12
                    color: entry.hovered ? "white" : entry.modelData.destructive ? OV.danger : OV.primary
                }
                onClicked: {
                    menu.close();
                    menu.triggered(modelData.action);
                }
            }
        }
    }
    background: Rectangle {
        color: OV.surface
        radius: 8
        border.width: 1
        border.color: OV.hairline
    }
}
