// An outside AI tool's icon: its application's icon from the icon theme (or
// the file its desktop entry names), stretched to 28 × 28 points; without
// one, the symbol ("sparkle" for Claude, "terminal" for the others) at 14
// points in the secondary colour on a 28-point tile with a corner radius of
// 7 and 6 % of the primary colour. The view only hands over an icon the
// theme can draw.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: tile

    property string tool: ""
    property string icon: ""

    implicitWidth: 28
    implicitHeight: 28

    Image {
        objectName: "toolAppIcon"
        anchors.fill: parent
        visible: tile.icon.length > 0
        source: visible ? "image://appicon/" + encodeURIComponent(tile.icon) : ""
        sourceSize: Qt.size(56, 56)
        smooth: true
    }

    Rectangle {
        objectName: "toolSymbol"
        anchors.fill: parent
        visible: tile.icon.length === 0
        radius: 7
        color: OV.alpha(OV.primary, 0.06)

        Symbol {
            anchors.centerIn: parent
            name: tile.tool === "claude" ? "sparkle" : "terminal"
            size: 14
            tint: OV.secondary
        }
    }
}
