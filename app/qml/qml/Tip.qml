// The help text shown while the pointer rests on its parent item.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.ToolTip {
    id: tip
    property bool shown: false
    delay: 600
    timeout: -1
    padding: 6
    // Only over an item in a window: one that leaves its window while the
    // pointer rests on it (a row replaced under it) has nowhere to show it.
    visible: shown && text.length > 0 && parent !== null && parent.Window.window !== null
    contentItem: Text {
        text: tip.text
        font.pointSize: 11
        color: OV.primary
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: OV.surface
        radius: 5
        border.width: 1
        border.color: OV.hairline
    }
}
