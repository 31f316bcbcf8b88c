// A borderless button in the caption size: its title in the accent colour,
// or `tint`, and nothing around it. Disabled, it is faded.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: control

    property color tint: OV.accent
    readonly property real labelSize: 11

    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: label.implicitHeight + topPadding + bottomPadding
    padding: 2
    opacity: !enabled ? 0.45 : down ? 0.7 : 1

    contentItem: Text {
        id: label
        text: control.text
        font.pointSize: control.labelSize
        color: control.tint
    }
}
