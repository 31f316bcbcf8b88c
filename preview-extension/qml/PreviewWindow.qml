// The preview program's window: on black, the poster (fitted), the video
// (transparent until its first item is ready, then faded in) and the badge
// saying what plays; play and pause, a position bar and a full-screen
// button stand for the platform player's inline controls. One appearance.
import QtQuick
import QtMultimedia
import Ostravane.QuickLookPreview 1.0

Window {
    id: window

    required property PreviewController controller

    width: 960
    height: 540
    visible: true
    color: "black"
    title: "Ostravane"
    onClosing: window.controller.disappear()
    Component.onCompleted: window.controller.set_video_output(video)

    Image {
        objectName: "poster"
        anchors.fill: parent
        source: window.controller.poster
        // Decoded at the window's size, whatever the image's own.
        sourceSize.width: 960
        sourceSize.height: 540
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
    VideoOutput {
        id: video
        objectName: "video"
        anchors.fill: parent
        opacity: window.controller.videoOpacity
        Behavior on opacity  {
            NumberAnimation {
                duration: window.controller.fadeMs
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.2, 0.8, 0.2, 1.0, 1, 1]
            }
        }
    }
    Rectangle {
        objectName: "badge"
        x: 8
        y: 8
        visible: window.controller.badgeVisible
        width: badge.implicitWidth
        height: badge.implicitHeight
        color: Qt.rgba(0, 0, 0, 0.5)
        Text {
            id: badge
            text: window.controller.badge
            color: Qt.rgba(1, 1, 1, 0.85)
            font.pointSize: 10
        }
    }
    Rectangle {
        objectName: "controls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 32
        color: Qt.rgba(0, 0, 0, 0.45)
        Text {
            id: playPause
            objectName: "playPause"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: window.controller.playing ? "❚❚" : "▶"
            color: "white"
            font.pointSize: 12
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                onClicked: window.controller.toggle_play()
            }
        }
        Rectangle {
            objectName: "track"
            anchors.left: playPause.right
            anchors.leftMargin: 14
            anchors.right: fullScreen.left
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.3)
            Rectangle {
                width: parent.width * window.controller.position
                height: parent.height
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.85)
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: mouse => window.controller.seek_to(mouse.x / width)
            }
        }
        // Full screen: a hollow frame, drawn (the fonts lack a glyph for it).
        Rectangle {
            id: fullScreen
            objectName: "fullScreen"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 10
            color: "transparent"
            border.color: "white"
            border.width: 1.5
            radius: 1
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: window.visibility === Window.FullScreen ? window.showNormal() : window.showFullScreen()
            }
        }
    }
}
