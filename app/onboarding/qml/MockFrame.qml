// A mock window's body: `frameWidth` × `frameHeight`, rounded at 16, on
// the window background, clipped to its corners, with a hairline border and
// a soft shadow. Children go in the body.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: frame

    property real frameWidth: 400
    property real frameHeight: 300
    default property alias content: body.data

    width: frameWidth
    height: frameHeight

    Shadow {
        target: backdrop
        opacity: 0.14
        radius: 30
        offsetY: 14
    }
    Rectangle {
        id: backdrop
        anchors.fill: parent
        radius: 16
        color: OV.surface
    }
    Item {
        id: body
        anchors.fill: parent
        // The software renderer clips to the bounds only: the content keeps
        // off the corners by its own padding.
        clip: true
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: OV.alpha(OV.primary, 0.1)
    }
}
