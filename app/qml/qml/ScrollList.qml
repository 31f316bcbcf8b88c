// A vertical list that scrolls, with a thin indicator at its trailing edge
// while its content is taller than its view. `scrollTo(index)` brings a
// row into view, animated over `scrollDuration` ms with an ease-out, with
// no preferred anchor (nothing moves when the row shows already).
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

ListView {
    id: list
    property int scrollDuration: 100
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    reuseItems: false

    function scrollTo(index) {
        if (index < 0 || index >= count)
            return;
        scroller.stop();
        const from = contentY;
        positionViewAtIndex(index, ListView.Contain);
        const to = contentY;
        if (from === to)
            return;
        contentY = from;
        scroller.to = to;
        scroller.start();
    }

    NumberAnimation {
        id: scroller
        target: list
        property: "contentY"
        duration: list.scrollDuration
        easing.type: Easing.OutQuad
    }

    T.ScrollIndicator.vertical: T.ScrollIndicator {
        id: indicator
        implicitWidth: 3
        rightPadding: 6
        topPadding: 16
        bottomPadding: 16
        contentItem: Rectangle {
            implicitWidth: 3
            radius: 1.5
            color: OV.alpha(OV.primary, 0.3)
            visible: indicator.size < 1
        }
    }
}
