// A soft black shadow under `target`, where the scene graph can draw one
// (the software renderer has no shader effects, so it draws none).
import QtQuick
import Qt5Compat.GraphicalEffects

Loader {
    id: shadow
    property Item target
    property real radius: 10
    property real offsetY: 4
    anchors.fill: target
    active: target !== null && GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown
    sourceComponent: DropShadow {
        source: shadow.target
        radius: shadow.radius
        samples: 2 * shadow.radius + 1
        verticalOffset: shadow.offsetY
        color: "black"
        transparentBorder: true
    }
}
