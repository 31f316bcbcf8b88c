// A segmented control: one segment per title, the current one raised;
// `chosen(index)` tells which segment was clicked.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Rectangle {
    id: control

    property var titles: []
    property int current: 0
    signal chosen(int index)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: 24
    radius: 6
    color: OV.alpha(OV.primary, 0.07)

    Row {
        id: segments
        x: 2
        y: 2
        height: parent.height - 4
        Repeater {
            model: control.titles
            delegate: T.AbstractButton {
                id: segment
                required property string modelData
                required property int index
                objectName: "segment"
                height: segments.height
                implicitWidth: Math.max(label.implicitWidth + 24, 64)
                text: modelData
                checked: control.current === index
                onClicked: control.chosen(index)
                contentItem: Text {
                    id: label
                    text: segment.text
                    font.pointSize: 12
                    color: OV.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 5
                    color: segment.checked ? OV.surface : "transparent"
                    border.width: segment.checked ? 1 : 0
                    border.color: OV.hairline
                }
            }
        }
    }
}
