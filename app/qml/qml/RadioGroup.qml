// A radio group: one option per entry of `options` ([{title, detail,
// enabled}]), the `current` one marked; `chosen(index)` tells which
// enabled option was clicked. Disabled options are faded and take no
// clicks.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Column {
    id: group

    property var options: []
    property int current: 0
    signal chosen(int index)

    spacing: 8

    Repeater {
        model: group.options
        delegate: T.AbstractButton {
            id: option
            required property var modelData
            required property int index
            readonly property bool on: index === group.current
            objectName: "radioOption"
            width: group.width
            enabled: option.modelData.enabled !== false
            opacity: enabled ? 1 : 0.45
            implicitHeight: lines.implicitHeight
            onClicked: group.chosen(option.index)

            contentItem: Item {
                Rectangle {
                    id: dot
                    y: 2
                    width: 16
                    height: 16
                    radius: 8
                    color: option.on ? OV.accent : OV.surface
                    border.width: option.on ? 0 : 1
                    border.color: OV.alpha(OV.primary, 0.3)
                    Rectangle {
                        anchors.centerIn: parent
                        visible: option.on
                        width: 6
                        height: 6
                        radius: 3
                        color: "white"
                    }
                }
                Column {
                    id: lines
                    x: dot.width + 8
                    width: option.width - x
                    spacing: 2
                    Text {
                        width: parent.width
                        text: option.modelData.title
                        font.pointSize: 13
                        color: OV.primary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        visible: text.length > 0
                        text: option.modelData.detail || ""
                        font.pointSize: 11
                        color: OV.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
