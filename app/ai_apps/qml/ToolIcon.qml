// An outside AI tool's icon: the symbol on a 28-point tile with a corner
// radius of 7 and 6 % of the primary colour ("sparkle" for Claude,
// "terminal" for the others).
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: tile

    property string tool: ""

    implicitWidth: 28
    implicitHeight: 28
    radius: 7
    color: OV.alpha(OV.primary, 0.06)

    Symbol {
        anchors.centerIn: parent
        name: tile.tool === "claude" ? "sparkle" : "terminal"
        size: 15
        tint: OV.primary
    }
}
