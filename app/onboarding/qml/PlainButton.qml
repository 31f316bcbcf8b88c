// A plain text button: no chrome, 12 points in the secondary colour.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    property real labelSize: 12
    property int weight: Font.Normal
    property color color: OV.secondary
    property bool underline: false

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    padding: 0
    opacity: enabled ? (down ? 0.6 : 1) : 0.45

    contentItem: Text {
        id: label
        text: control.text
        font.pointSize: control.labelSize
        font.weight: control.weight
        font.underline: control.underline
        color: control.color
    }
    background: Item {
    }
}
