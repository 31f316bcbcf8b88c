// A slider that stops only at the entries of `values`, with the text of the
// bound value beside it. `chosen(value)` tells the owner the new value.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Row {
    id: root

    property var values: []
    property var value
    property var label: v => String(v)
    signal chosen(var value)

    spacing: 12

    StepSliderModel {
        id: steps
        values: root.values
        value: root.value
        onChosen: v => root.chosen(v)
    }
    SliderStyle {
        id: slider
        objectName: "stepSlider"
        anchors.verticalCenter: parent.verticalCenter
        width: 220
        from: 0
        to: steps.upper
        stepSize: 1
        snapMode: T.Slider.SnapAlways
        value: steps.position
        onMoved: steps.move(value)
    }
    Text {
        objectName: "stepLabel"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(80, implicitWidth)
        horizontalAlignment: Text.AlignRight
        text: root.label(root.value)
        font.pointSize: 13
        color: OV.secondary
    }
}
