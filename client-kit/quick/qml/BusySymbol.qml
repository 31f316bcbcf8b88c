import QtQuick

// An image that turns continuously while `busy` is true, and rests upright.
Image {
    id: root
    property bool busy: false
    fillMode: Image.PreserveAspectFit
    transformOrigin: Item.Center

    RotationAnimator on rotation  {
        running: root.busy
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
    }
    onBusyChanged: if (!busy)
        rotation = 0
}
