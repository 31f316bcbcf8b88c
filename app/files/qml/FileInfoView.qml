// The file information window's content: the tab bar (6 pt from the top)
// and the selected tab's view over its model, which the window's model
// makes the first time the tab shows.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Rectangle {
    id: view

    required property FileInfoModel info
    readonly property var keys: view.info.tabs.map(t => t.key)

    implicitWidth: view.info.minimumWidth
    implicitHeight: view.info.minimumHeight
    color: OV.surface

    Segmented {
        id: tabBar
        objectName: "tabBar"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        titles: view.info.tabs.map(t => t.label)
        current: view.keys.indexOf(view.info.tab)
        onChosen: index => view.info.tab = view.keys[index]
    }
    Rectangle {
        id: rule
        anchors.top: tabBar.bottom
        anchors.topMargin: 6
        width: parent.width
        height: 1
        color: OV.hairline
    }
    Loader {
        id: page
        objectName: "tabPage"
        anchors.top: rule.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        // A fresh view for each tab shown, over the window's model of it.
        function show() {
            const views = {
                "versions": ["VersionsView.qml", "versions"],
                "comments": ["CommentsView.qml", "comments"],
                "actions": ["ActionsView.qml", "actions"],
                "ai": ["AIInfoView.qml", "info"],
                "share": ["SharePanel.qml", "panel"]
            };
            const shown = views[view.info.tab];
            const properties = {};
            properties[shown[1]] = view.info.tabModel(view.info.tab);
            page.setSource(shown[0], properties);
        }
    }
    Connections {
        target: view.info
        function onTabChanged() {
            page.show();
        }
    }
    Component.onCompleted: {
        // A window's model goes with its content.
        view.info.adopt(view);
        page.show();
    }
}
