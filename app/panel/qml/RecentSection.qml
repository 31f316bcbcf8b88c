// The recent changes (three at most), newest first, others' before one's
// own; a change newer than the seen mark is lit as new.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Kit 1.0
import Ostravane.Panel 1.0

Column {
    id: section
    required property var panel
    spacing: 2

    add: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: Motion.enter().duration
        }
        NumberAnimation {
            property: "y"
            from: -8
            duration: Motion.rowTransition().moveInFromTop ? Motion.enter().duration : 0
            easing: Motion.enter().easing
        }
    }

    SectionHeader {
        width: section.width
        title: section.panel.recentHeader
        onShowAll: section.panel.showAll("activity")
    }
    Repeater {
        model: ActivityListModel {
            id: changes
            panel: section.panel
        }
        delegate: MenuRowStyle {
            id: row
            required property int index
            required property var model
            objectName: "activityRow"
            width: section.width
            onClicked: changes.openActivity(row.index)
            contentItem: Item {
                implicitHeight: 40
                FreshHighlight {
                    anchors.fill: parent
                    fresh: row.model.fresh
                    accent: OV.accent
                }
                Item {
                    id: icon
                    x: 6
                    width: 30
                    height: parent.height
                    Symbol {
                        anchors.centerIn: parent
                        name: row.model.icon
                        size: 12
                        tint: row.model.agent ? "#af52de" : OV.secondary
                    }
                }
                Column {
                    anchors {
                        left: icon.right
                        leftMargin: 10
                        right: parent.right
                        rightMargin: 6
                        verticalCenter: parent.verticalCenter
                    }
                    spacing: 1
                    Text {
                        objectName: "activitySentence"
                        width: parent.width
                        text: row.model.sentence
                        font.pointSize: 12
                        color: OV.primary
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        width: parent.width
                        text: row.model.spaceName + " · " + section.panel.relativeTime(row.model.atMs, section.panel.clock)
                        font.pointSize: 11
                        color: OV.secondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
    }
}
