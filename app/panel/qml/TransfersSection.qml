// The transfers in flight (three at most): "Uploading" or "Downloading",
// and per transfer its direction, name, progress and detail, with pause or
// resume and, for a new file's upload, cancel.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Kit 1.0
import Ostravane.Panel 1.0

Column {
    id: section
    required property var panel
    spacing: 6

    move: Transition {
        NumberAnimation {
            properties: "x,y"
            duration: Motion.move().duration
            easing: Motion.move().easing
        }
    }

    SectionHeader {
        width: section.width
        title: section.panel.transfersHeader
        onShowAll: section.panel.showAll("uploads")
    }
    Repeater {
        model: TransferListModel {
            id: transfers
            panel: section.panel
        }
        delegate: Rectangle {
            id: row
            required property int index
            required property var model
            objectName: "menuTransferRow"
            width: section.width
            height: Math.max(42, details.implicitHeight + 12)
            radius: 12
            color: OV.alpha(OV.primary, 0.04)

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
                    name: row.model.icon
                    size: 12
                    tint: row.model.iconTint === "danger" ? OV.danger : OV.accent
                }
            }
            Column {
                id: details
                anchors {
                    left: badge.right
                    leftMargin: 10
                    right: buttons.left
                    rightMargin: 10
                    verticalCenter: parent.verticalCenter
                }
                spacing: 4
                Text {
                    width: parent.width
                    text: row.model.name
                    font.pointSize: 13
                    font.weight: Font.Medium
                    color: OV.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                ProgressLine {
                    objectName: "menuTransferProgress"
                    visible: row.model.showsProgress
                    width: parent.width
                    value: row.model.total > 0 ? row.model.done / row.model.total : 0
                    tint: row.model.progressTint === "secondary" ? OV.secondary : OV.accent
                }
                Text {
                    width: parent.width
                    text: row.model.detail
                    font.pointSize: 11
                    color: row.model.failed ? OV.danger : OV.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Row {
                id: buttons
                anchors {
                    right: parent.right
                    rightMargin: 6
                    verticalCenter: parent.verticalCenter
                }
                IconButton {
                    objectName: "toggleTransfer"
                    visible: row.model.buttons
                    symbol: row.model.toggleSymbol
                    tooltip: row.model.toggleTooltip
                    onClicked: transfers.toggleTransfer(row.index)
                }
                IconButton {
                    objectName: "cancelTransfer"
                    visible: row.model.cancellable
                    symbol: "xmark"
                    tooltip: row.model.cancelTooltip
                    onClicked: transfers.cancelTransfer(row.index)
                }
            }
        }
    }
}
