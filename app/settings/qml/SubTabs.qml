// A pane's sub-tabs: a segmented switch of the titles (verbatim), and
// under it the view of the chosen tab filling the rest.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: tabs

    property var titles: []
    property int tab: 0
    default property alias content: area.data

    Segmented {
        id: segments
        objectName: "subTabs"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 14
        titles: tabs.titles
        current: tabs.tab
        onChosen: index => tabs.tab = index
    }
    Item {
        id: area
        anchors.top: segments.bottom
        anchors.topMargin: 2
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
