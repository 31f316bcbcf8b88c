// The spaces: a header (not with exactly one space), the placeholder with
// none, and a row per space (five at most) that opens it in the file
// manager.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Panel 1.0

Column {
    id: section
    required property var panel
    spacing: 6

    SectionHeader {
        width: section.width
        visible: section.panel.spacesHeaderShown
        title: OV.text("Spaces")
        onShowAll: section.panel.showAll("spaces")
    }
    Text {
        objectName: "spacesPlaceholder"
        visible: section.panel.spacesPlaceholderShown
        x: 6
        width: section.width - 12
        text: OV.text("Spaces you create or are invited to appear here.")
        font.pointSize: 12
        color: OV.secondary
        wrapMode: Text.Wrap
    }
    Repeater {
        model: SpaceListModel {
            id: spaces
            panel: section.panel
        }
        delegate: MenuRowStyle {
            id: row
            required property int index
            required property var model
            objectName: "spaceRow"
            width: section.width
            tooltip: row.model.tooltip
            onClicked: spaces.openSpace(row.index)
            contentItem: Item {
                implicitHeight: 38
                Rectangle {
                    id: badge
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30
                    radius: 15
                    color: OV.alpha(OV.primary, 0.06)
                    Symbol {
                        anchors.centerIn: parent
                        name: "folder.fill"
                        size: 13
                        tint: OV.accent
                    }
                }
                Column {
                    anchors {
                        left: badge.right
                        leftMargin: 10
                        right: open.left
                        rightMargin: 10
                        verticalCenter: parent.verticalCenter
                    }
                    spacing: 1
                    Text {
                        objectName: "spaceName"
                        width: parent.width
                        text: row.model.name
                        font.pointSize: 13
                        font.weight: Font.Medium
                        color: OV.primary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        text: row.model.role
                        font.pointSize: 11
                        color: OV.secondary
                    }
                }
                Rectangle {
                    id: open
                    anchors {
                        right: parent.right
                        rightMargin: 6
                        verticalCenter: parent.verticalCenter
                    }
                    width: openText.implicitWidth + 24
                    height: 24
                    radius: 12
                    color: OV.alpha(OV.primary, 0.07)
                    Text {
                        id: openText
                        anchors.centerIn: parent
                        text: OV.text("Open")
                        font.pointSize: 12
                        font.weight: Font.Medium
                        color: OV.primary
                    }
                }
            }
        }
    }
}
