// A single-line input on the surface colour with a faint border.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.TextField {
    id: control

    readonly property real labelSize: 13
    readonly property real sidePadding: 10
    readonly property real radius: 8
    readonly property color borderColor: OV.alpha(OV.primary, 0.14)

    implicitHeight: 32
    implicitWidth: 200
    leftPadding: sidePadding
    rightPadding: sidePadding
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pointSize: labelSize
    color: OV.primary
    placeholderTextColor: OV.secondary
    selectionColor: OV.alpha(OV.accent, 0.35)
    selectedTextColor: OV.primary

    Text {
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height
        verticalAlignment: Text.AlignVCenter
        visible: control.length === 0 && !control.preeditText
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: control.radius
        color: OV.surface
        border.width: 1
        border.color: control.borderColor
    }
}
