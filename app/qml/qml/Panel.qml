// A floating card: a translucent fill standing in for the material, a
// hairline border and a wide soft shadow. Children go on the card.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: panel

    property real radius: 12
    readonly property color fillColor: OV.material
    readonly property color borderColor: OV.alpha(OV.primary, 0.08)
    default property alias content: card.data

    Shadow {
        target: card
        opacity: 0.16
        radius: 20
        offsetY: 10
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: panel.radius
        color: panel.fillColor
        border.width: 1
        border.color: panel.borderColor
    }
}
