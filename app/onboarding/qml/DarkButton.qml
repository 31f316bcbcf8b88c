// A capsule button in the dark colour scheme, for the always-dark
// setting-up page: filled (white, black title) or outlined (a faint white
// fill and border, white title).
import QtQuick
import QtQuick.Templates as T

T.Button {
    id: control

    property bool filled: false

    implicitHeight: 34
    implicitWidth: label.implicitWidth + 28
    padding: 0

    contentItem: Text {
        id: label
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pointSize: 13
        font.weight: control.filled ? Font.DemiBold : Font.Medium
        color: control.filled ? "black" : "white"
    }
    background: Rectangle {
        radius: height / 2
        color: control.filled ? Qt.rgba(1, 1, 1, control.down ? 0.82 : 0.96) : Qt.rgba(1, 1, 1, control.down ? 0.1 : 0.04)
        border.width: control.filled ? 0 : 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
}
