// A form in the grouped style: its sections stacked on the window's ground
// (a shade below the cards' surface), scrolling when they are taller than
// the form. Disabled, every section is faded and takes no input.
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: form

    property real padding: 20
    property real spacing: 18
    default property alias sections: column.data
    readonly property alias contentHeight: flick.contentHeight

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    color: OV.surface
    opacity: enabled ? 1 : 0.45

    Rectangle {
        anchors.fill: parent
        color: OV.dark ? OV.alpha("black", 0.3) : OV.wash
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * form.padding
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            x: form.padding
            y: form.padding
            width: flick.width - 2 * form.padding
            spacing: form.spacing
        }
    }
}
