import QtQuick
import Ostravane.Kit 1.0

// The highlight of a row that has just appeared or changed: the accent
// colour at 16 % over the row with a 2-point bar in full accent along its
// leading edge, in a rounded rectangle of radius 4. Put it behind the row's
// content, filling the row.
Item {
    id: root
    property bool fresh: false
    property color accent: systemPalette.highlight
    readonly property alias lit: state.lit

    SystemPalette {
        id: systemPalette
    }

    FreshHighlightState {
        id: state
        fresh: root.fresh
    }

    Rectangle {
        id: layer
        anchors.fill: parent
        radius: 4
        color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.16)
        clip: true
        opacity: state.lit ? 1 : 0
        visible: opacity > 0
        Behavior on opacity  {
            enabled: state.fading
            NumberAnimation {
                duration: state.fadeDuration
                easing.type: Easing.OutQuad
            }
        }

        Rectangle {
            anchors {
                left: parent.left
                top: parent.top
                bottom: parent.bottom
            }
            anchors.leftMargin: 0
            width: 2
            radius: 1
            color: root.accent
        }
    }

    Component.onCompleted: state.appeared()
}
