import QtQuick

// An image that cross-fades to its new source when the source changes.
Item {
    id: root
    property url source
    property int duration: 150
    implicitWidth: front.implicitWidth
    implicitHeight: front.implicitHeight

    Image {
        id: back
        anchors.fill: parent
        opacity: 0
        fillMode: Image.PreserveAspectFit
    }
    Image {
        id: front
        anchors.fill: parent
        source: root.source
        fillMode: Image.PreserveAspectFit
    }

    onSourceChanged: {
        back.source = front.source;
        back.opacity = 1;
        front.opacity = 0;
        fade.restart();
    }

    ParallelAnimation {
        id: fade
        NumberAnimation {
            target: back
            property: "opacity"
            to: 0
            duration: root.duration
        }
        NumberAnimation {
            target: front
            property: "opacity"
            to: 1
            duration: root.duration
        }
    }
}
