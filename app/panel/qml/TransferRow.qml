// One transfer on one line: the state's icon, the name, a progress bar
// while it moves or waits, the detail line, and a button that shows the
// file when it is known. `transfer` is a row of transfer_row::row();
// `panel` offers reveal(spaceId, nodeId).
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Kit 1.0

Item {
    id: row
    required property var transfer
    property var panel: null
    implicitWidth: 320
    implicitHeight: Math.max(details.implicitHeight, 20)

    readonly property color tintColour: transfer.tint === "green" ? "#34c759" : transfer.tint === "red" ? "#ff3b30" : transfer.tint === "orange" ? "#ff9500" : OV.accent

    Item {
        id: icon
        width: 16
        height: parent.height
        SymbolBounce {
            anchors.centerIn: parent
            width: 14
            height: 14
            sourceSize: Qt.size(28, 28)
            value: row.transfer.done
            source: "image://symbol/" + row.transfer.icon + "?color=" + encodeURIComponent(row.tintColour.toString())
        }
    }
    Column {
        id: details
        anchors {
            left: icon.right
            leftMargin: 8
            right: reveal.visible ? reveal.left : parent.right
            rightMargin: reveal.visible ? 8 : 0
            verticalCenter: parent.verticalCenter
        }
        spacing: 2
        Text {
            width: parent.width
            text: row.transfer.name
            font.pointSize: 12
            color: OV.primary
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        ProgressLine {
            objectName: "transferProgress"
            visible: row.transfer.showsProgress
            width: parent.width
            animation: 400
            value: row.transfer.progressTotal > 0 ? row.transfer.progressDone / row.transfer.progressTotal : 0
        }
        Text {
            width: parent.width
            text: row.transfer.detail
            font.pointSize: 10
            color: row.transfer.failed ? OV.danger : OV.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    IconButton {
        id: reveal
        objectName: "revealTransfer"
        visible: row.transfer.canReveal
        anchors {
            right: parent.right
            verticalCenter: parent.verticalCenter
        }
        implicitWidth: 22
        symbol: "magnifyingglass"
        symbolSize: 12
        tooltip: row.transfer.revealTooltip
        onClicked: if (row.panel)
            row.panel.reveal(row.transfer.spaceId, row.transfer.nodeId)
    }
}
