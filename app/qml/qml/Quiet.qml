// A low-emphasis button. It has no disabled look of its own.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    readonly property real labelSize: 12
    readonly property real sidePadding: 10
    readonly property real radius: 7
    readonly property real fillOpacity: down ? 0.12 : 0.06
    readonly property color fillColor: OV.alpha(OV.primary, fillOpacity)

    implicitHeight: 28
    implicitWidth: leftPadding + rightPadding + label.implicitWidth
    leftPadding: sidePadding
    rightPadding: sidePadding
    topPadding: 0
    bottomPadding: 0

    contentItem: Text {
        id: label
        text: control.text
        font.pointSize: control.labelSize
        font.weight: Font.Medium
        color: OV.primary
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }

    background: Rectangle {
        radius: control.radius
        color: control.fillColor
    }
}
