// The preview window: a black frame with the poster while the stream
// opens, the video once it can play, the failure text or a spinner; the
// quality badge in the top corner, the progress pill of a partial stream,
// and a small control bar (play and pause, position, time).
import QtQuick
import QtMultimedia
import Ostravane.Design 1.0
import Ostravane.Kit 1.0
import Ostravane.Preview 1.0

Rectangle {
    id: view

    required property PreviewModel preview

    implicitWidth: 960
    implicitHeight: 540
    color: "black"
    focus: true
    Keys.onSpacePressed: view.preview.toggle_play()
    Component.onCompleted: {
        // A window's model goes with its content.
        view.preview.adopt(view);
        view.preview.set_video_output(video);
        view.preview.appear();
    }
    Component.onDestruction: {
        if (view.preview)
            view.preview.disappear();
    }

    Image {
        objectName: "poster"
        anchors.fill: parent
        source: view.preview.poster
        // Decoded at the frame's size, whatever the image's own.
        sourceSize.width: 960
        sourceSize.height: 540
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        opacity: view.preview.showPoster ? 1 : 0
        Behavior on opacity  {
            NumberAnimation {
                duration: Motion.enter().duration
            }
        }
    }
    VideoOutput {
        id: video
        objectName: "video"
        anchors.fill: parent
        visible: view.preview.hasPlayer
        opacity: view.preview.ready ? 1 : 0
        Behavior on opacity  {
            NumberAnimation {
                duration: Motion.enter().duration
            }
        }
    }
    Text {
        objectName: "failure"
        anchors.fill: parent
        anchors.margins: 20
        visible: view.preview.showFailure
        text: view.preview.failure
        color: Qt.rgba(1, 1, 1, 0.85)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pointSize: 13
    }
    Spinner {
        objectName: "spinner"
        anchors.centerIn: parent
        visible: view.preview.showSpinner
        scale: 2
    }
    Rectangle {
        objectName: "badge"
        x: 8
        y: 8
        visible: view.preview.hasStream
        width: badgeRow.implicitWidth + 12
        height: badgeRow.implicitHeight + 6
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.5)
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: view.preview.quality
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pointSize: 9
            }
            Text {
                visible: text !== ""
                text: view.preview.rangeLabel
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pointSize: 9
            }
        }
    }
    Rectangle {
        objectName: "pill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 54
        // It comes and goes as a row does (Motion.rowTransition).
        opacity: view.preview.partial ? 1 : 0
        width: pillRow.implicitWidth + 20
        height: pillRow.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.65)
        Behavior on opacity  {
            NumberAnimation {
                duration: (view.preview.partial ? Motion.rowTransition().fadeIn : Motion.rowTransition().fadeOut) ? Motion.enter().duration : 0
                easing: Motion.enter().easing
            }
        }
        transform: Translate {
            y: view.preview.partial || !Motion.rowTransition().moveInFromTop ? 0 : -8
            Behavior on y  {
                NumberAnimation {
                    duration: Motion.enter().duration
                    easing: Motion.enter().easing
                }
            }
        }
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                small: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: view.preview.pill
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pointSize: 11
            }
        }
    }
    Rectangle {
        objectName: "controls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 32
        visible: view.preview.hasPlayer
        color: Qt.rgba(0, 0, 0, 0.45)
        Text {
            objectName: "playPause"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: view.preview.playing ? "❚❚" : "▶"
            color: "white"
            font.pointSize: 12
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                onClicked: view.preview.toggle_play()
            }
        }
        Rectangle {
            objectName: "track"
            anchors.left: parent.left
            anchors.leftMargin: 40
            anchors.right: time.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.3)
            Rectangle {
                width: parent.width * view.preview.position
                height: parent.height
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }
        Text {
            id: time
            objectName: "time"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: view.preview.timeText
            color: Qt.rgba(1, 1, 1, 0.85)
            font.pointSize: 10
        }
    }
}
