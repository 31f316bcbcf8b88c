// A context or pick menu drawn with the design system's colours. `entries`:
// [{title, action, destructive}], an empty action making a divider;
// `triggered(action)` tells which entry was chosen. An entry may also carry
// `checkable` and `checked` (a check mark's column, and the mark), `detail`
// (a second, smaller line) and `enabled: false`; {section} is a section's
// title and {note} a plain note, neither of them chosen.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Popup {
    id: menu
    property var entries: []
    // Whether any entry has a check mark's column.
    readonly property bool checkColumn: {
        for (const e of entries) {
            if (e.checkable === true)
                return true;
        }
        return false;
    }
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
                readonly property bool section: modelData.section !== undefined
                readonly property bool note: modelData.note !== undefined
                readonly property bool divider: !section && !note && modelData.action === ""
                readonly property bool plain: divider || section || note
                readonly property bool hasDetail: (modelData.detail ?? "").length > 0
                readonly property real indent: menu.checkColumn ? 24 : 8
                objectName: section ? "menuSection" : note ? "menuNote" : "menuEntry"
                width: menu.availableWidth
                implicitHeight: divider ? 9 : section ? 24 : note ? noteText.implicitHeight + 8 : hasDetail ? 40 : 26
                enabled: !plain && modelData.enabled !== false
                hoverEnabled: !plain
                text: modelData.title ?? modelData.section ?? modelData.note ?? ""
                readonly property bool marked: modelData.checked === true
                readonly property bool lit: entry.hovered && entry.enabled
                background: Rectangle {
                    radius: 5
                    color: entry.lit ? OV.alpha(OV.accent, 0.85) : "transparent"
                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        x: 6
                        width: parent.width - 12
                        height: 1
                        color: OV.alpha(OV.primary, 0.12)
                    }
                }
                contentItem: Item {
                    visible: !entry.divider
                    Symbol {
                        objectName: "menuCheck"
                        visible: entry.marked
                        x: 7
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark"
                        size: 11
                        tint: entry.lit ? "white" : OV.primary
                    }
                    Text {
                        id: noteText
                        visible: entry.note || entry.section
                        x: entry.section ? 8 : entry.indent
                        width: parent.width - x - 8
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: entry.text
                        font.pointSize: entry.section ? 11 : 11.5
                        font.weight: entry.section ? Font.DemiBold : Font.Normal
                        color: OV.secondary
                    }
                    Column {
                        visible: !entry.plain
                        x: entry.indent
                        width: parent.width - x - 8
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            elide: Text.ElideRight
                            text: entry.text
                            font.pointSize: 12
                            color: entry.lit ? "white" : !entry.enabled ? OV.tertiary : entry.modelData.destructive ? OV.danger : OV.primary
                        }
                        Text {
                            visible: entry.hasDetail
                            width: parent.width
                            elide: Text.ElideRight
                            text: entry.modelData.detail ?? ""
                            font.pointSize: 10.5
                            color: entry.lit ? "white" : OV.secondary
                        }
                    }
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
