// Three dots pulsing between opacity 0.25 and 1 (0.6 s, ease-in-out,
// repeated and reversed), each started 0.2 s after the one before, until
// the first words of an answer arrive.
import QtQuick
import Ostravane.Design 1.0

Row {
    id: root
    objectName: "typingDots"
    spacing: 4
    Accessible.role: Accessible.Animation
    Accessible.name: OV.text("Answering")

    Repeater {
        model: 3
        delegate: Rectangle {
            id: dot
            required property int index
            objectName: "typingDot"
            width: 6
            height: 6
            radius: 3
            color: OV.secondary
            SequentialAnimation on opacity  {
                running: root.visible
                loops: Animation.Infinite
                PauseAnimation {
                    duration: dot.index * 200
                }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation {
                        from: 0.25
                        to: 1
                        duration: 600
                        easing.type: Easing.InOutQuad
                    }
                    NumberAnimation {
                        from: 1
                        to: 0.25
                        duration: 600
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }
}
