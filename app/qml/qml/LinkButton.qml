// A button drawn as a link: the accent text, underlined while hovered.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    readonly property real labelSize: 13

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    padding: 0
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45

    contentItem: Text {
        id: label
        text: control.text
        font.pointSize: control.labelSize
        font.underline: control.hovered
        color: control.down ? Qt.darker(OV.accent, 1.2) : OV.accent
    }
    background: Item {
    }
}
