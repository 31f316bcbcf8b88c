import QtQuick

// An image that bounces once each time `value` changes.
Image {
    id: root
    property var value
    fillMode: Image.PreserveAspectFit
    transformOrigin: Item.Center

    onValueChanged: bounce.restart()

    SequentialAnimation {
        id: bounce
        NumberAnimation {
            target: root
            property: "scale"
            to: 1.25
            duration: 120
            easing.type: Easing.OutQuad
        }
        NumberAnimation {
            target: root
            property: "scale"
            to: 1
            duration: 280
            easing.type: Easing.OutBounce
        }
    }
}
