// The logo tile: the accent-coloured rounded square with the white line
// drawing on it, at any size. Only the tile's colour follows the appearance.
import QtQuick
import QtQuick.Shapes
import Ostravane.Design 1.0

Item {
    id: mark

    property real size: 64
    readonly property real radius: size * 10 / 64
    readonly property real strokeWidth: size / 16
    readonly property real inset: size / 8
    readonly property real unit: (size - 2 * inset) / 24

    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: mark.radius
        color: OV.accent
    }

    // The drawing on a 24-unit grid from the inset square's top-left
    // corner: a folder's outline with a rounded tab, its lid's line, and a
    // wave of content inside.
    Shape {
        id: drawing
        x: mark.inset
        y: mark.inset
        width: mark.size - 2 * mark.inset
        height: width
        readonly property real u: mark.unit

        ShapePath {
            strokeColor: "white"
            strokeWidth: mark.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10
            strokeStyle: ShapePath.SolidLine

            // The closed outline.
            startX: 2 * drawing.u
            startY: 6 * drawing.u
            PathLine {
                x: 2 * drawing.u
                y: 18 * drawing.u
            }
            PathQuad {
                x: 4.5 * drawing.u
                y: 20.5 * drawing.u
                controlX: 2 * drawing.u
                controlY: 20.5 * drawing.u
            }
            PathLine {
                x: 19.5 * drawing.u
                y: 20.5 * drawing.u
            }
            PathQuad {
                x: 22 * drawing.u
                y: 18 * drawing.u
                controlX: 22 * drawing.u
                controlY: 20.5 * drawing.u
            }
            PathLine {
                x: 22 * drawing.u
                y: 9.5 * drawing.u
            }
            PathArc {
                x: 19.5 * drawing.u
                y: 7 * drawing.u
                radiusX: 2.5 * drawing.u
                radiusY: 2.5 * drawing.u
                direction: PathArc.Counterclockwise
            }
            PathArc {
                x: 10 * drawing.u
                y: 3.5 * drawing.u
                radiusX: 10 * drawing.u
                radiusY: 10 * drawing.u
                direction: PathArc.Counterclockwise
            }
            PathLine {
                x: 2 * drawing.u
                y: 3.5 * drawing.u
            }
            PathLine {
                x: 2 * drawing.u
                y: 6 * drawing.u
            }
        }
        ShapePath {
            strokeColor: "white"
            strokeWidth: mark.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10

            // The lid.
            startX: 2 * drawing.u
            startY: 9.5 * drawing.u
            PathLine {
                x: 22 * drawing.u
                y: 9.5 * drawing.u
            }
        }
        ShapePath {
            strokeColor: "white"
            strokeWidth: mark.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10

            // The wave.
            startX: 6.5 * drawing.u
            startY: 15.5 * drawing.u
            PathLine {
                x: 9.25 * drawing.u
                y: 13 * drawing.u
            }
            PathLine {
                x: 12 * drawing.u
                y: 15.5 * drawing.u
            }
            PathLine {
                x: 14.75 * drawing.u
                y: 13 * drawing.u
            }
            PathLine {
                x: 17.5 * drawing.u
                y: 15.5 * drawing.u
            }
        }
    }
}
