// The mark after the name of a user who is an AI agent or a service
// account: "Agent" with the sparkles symbol, in purple on a purple capsule.
// The view showing the user decides whether the badge is there at all.
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: badge

    readonly property string label: OV.text("Agent")
    readonly property string help: OV.text("An AI agent or service account. It acts through an access token someone made for it.")
    readonly property color purple: OV.dark ? "#bf5af2" : "#af52de"

    implicitWidth: row.implicitWidth + 10
    implicitHeight: row.implicitHeight + 2
    radius: height / 2
    color: OV.alpha(purple, 0.15)

    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Accessible.description: help

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "sparkles"
            size: 9
            tint: badge.purple
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: badge.label
            font.pointSize: 10
            color: badge.purple
        }
    }

    HoverHandler {
        id: hover
    }

    Tip {
        shown: hover.hovered
        text: badge.help
    }
}
