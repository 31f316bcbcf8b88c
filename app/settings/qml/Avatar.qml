// One character in a grey disc: the first whole character of `name`,
// upper-cased (empty for an empty name).
import QtQuick
import Ostravane.Settings 1.0

Item {
    id: avatar

    property string name: ""
    property real size: 36
    readonly property string initial: letter.text

    width: size
    height: size

    AvatarInitial {
        id: letter
        name: avatar.name
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Qt.rgba(0.62, 0.62, 0.62, 1)
            }
            GradientStop {
                position: 1
                color: Qt.rgba(0.45, 0.45, 0.45, 1)
            }
        }
    }
    Text {
        anchors.centerIn: parent
        text: letter.text
        font.pixelSize: avatar.size * 0.42
        font.weight: Font.Medium
        color: "white"
    }
}
