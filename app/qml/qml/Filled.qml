// A button filled with a given colour, such as the accent or the danger
// colour.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    property color color: OV.accent
    readonly property bool large: height > 30
    readonly property real labelSize: large ? 13 : 12
    readonly property real sidePadding: large ? 16 : 10
    readonly property real radius: large ? 9 : 7
    readonly property real fillOpacity: !enabled ? 0.35 : down ? 0.8 : 1
    readonly property color fillColor: OV.alpha(color, fillOpacity)

    implicitHeight: 32
    implicitWidth: leftPadding + rightPadding + label.implicitWidth
    leftPadding: sidePadding
    rightPadding: sidePadding
    topPadding: 0
    bottomPadding: 0

    contentItem: Text {
        id: label
        text: control.text
        font.pointSize: control.labelSize
        font.weight: Font.DemiBold
        color: "white"
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }

    background: Rectangle {
        radius: control.radius
        color: control.fillColor
    }
}
