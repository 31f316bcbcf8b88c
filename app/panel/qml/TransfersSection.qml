// The transfers in flight (three at most): "Uploading" or "Downloading",
// and per transfer its direction, name, progress and detail, with pause or
// resume and, for a new file's upload, cancel.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Kit 1.0

Column {
    id: section
    required property var panel
    spacing: 6

    move: Transition {
        NumberAnimation { properties: "x,y"; duration: Motion.move().duration; easing: Motion.move().easing }
    }

    SectionHeader {
        width: section.width
        title: section.panel.transfersHeader
        onShowAll: section.panel.showAll("uploads")
    }
    Repeater {
        model: section.panel.transferRows
        delegate: Rectangle {
            id: row
            required property var modelData
            objectName: "menuTransferRow"
            width: section.width
            height: Math.max(42, details.implicitHeight + 12)
            radius: 12
            color: OV.alpha(OV.primary, 0.04)

            Rectangle {
                id: badge
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 30; height: 30; radius: 15
                color: OV.alpha(OV.primary, 0.06)
                Symbol {
                    anchors.centerIn: parent
                    name: row.modelData.icon
                    size: 12
                    tint: row.modelData.iconTint === "danger" ? OV.danger : OV.accent
                }
            }
            Column {
                id: details
                anchors { left: badge.right; leftMargin: 10; right: buttons.left; rightMargin: 10
                          verticalCenter: parent.verticalCenter }
                spacing: 4
                Text {
                    width: parent.width
                    text: row.modelData.name
                    font.pointSize: 13
                    font.weight: Font.Medium
                    color: OV.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                ProgressLine {
                    objectName: "menuTransferProgress"
                    visible: row.modelData.showsProgress
                    width: parent.width
                    value: row.modelData.total > 0 ? row.modelData.done / row.modelData.total : 0
                    tint: row.modelData.progressTint === "secondary" ? OV.secondary : OV.accent
                }
                Text {
                    width: parent.width
                    text: row.modelData.detail
                    font.pointSize: 11
                    color: row.modelData.failed ? OV.danger : OV.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Row {
                id: buttons
                anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                IconButton {
                    objectName: "toggleTransfer"
                    visible: row.modelData.buttons
                    symbol: row.modelData.toggleSymbol
                    tooltip: row.modelData.toggleTooltip
                    onClicked: section.panel.toggleTransfer(row.modelData.id)
                }
                IconButton {
                    objectName: "cancelTransfer"
                    visible: row.modelData.cancellable
                    symbol: "xmark"
                    tooltip: row.modelData.cancelTooltip
                    onClicked: section.panel.cancelTransfer(row.modelData.id)
                }
            }
        }
    }
}
