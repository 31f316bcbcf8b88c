// One item of the launcher's list: a file result as a SearchRow, any other
// item with its icon, its title and subtitle (a transfer with its bar), its
// accessory and, when selected, the Return badge. The whole row takes
// clicks (one selects it and closes the actions list, two run it) and drags
// out as its file once the file's location is known. A file result's row
// asks for its poster and location while it exists.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Clipboard 1.0
import Ostravane.Launcher 1.0

Item {
    id: row
    // The line of LauncherRowListModel (its roles by name).
    required property var line
    required property LauncherViewModel view
    readonly property bool isHit: line.kind === "hit"
    // The id whose loading this row holds: a file result's own.
    readonly property string hitId: isHit ? line.itemId : ""
    readonly property bool draggable: line.dragUrl.toString().length > 0
    property string loadingId: ""
    implicitWidth: 700
    implicitHeight: isHit ? (hitRow.item ? hitRow.item.implicitHeight : 54) : Math.max(line.minHeight, content.implicitHeight + 16)

    function colourOf(name) {
        return name === "accent" ? OV.accent : name === "danger" ? OV.danger : name === "success" ? OV.success : OV.secondary;
    }
    function follow() {
        const wanted = row.hitId;
        if (wanted === row.loadingId)
            return;
        if (row.loadingId.length > 0)
            row.view.rowGone(row.loadingId);
        row.loadingId = wanted;
        if (wanted.length > 0)
            row.view.rowShown(wanted);
    }
    Component.onCompleted: follow()
    Component.onDestruction: {
        if (row.loadingId.length > 0)
            row.view.rowGone(row.loadingId);
    }
    onHitIdChanged: follow()

    Loader {
        id: hitRow
        anchors.fill: parent
        active: row.isHit
        sourceComponent: SearchRow {
            hit: row.line.hit
            selected: row.line.selected
        }
    }

    Rectangle {
        objectName: "itemRow"
        anchors.fill: parent
        visible: !row.isHit
        radius: 12
        color: row.line.selected ? OV.alpha(OV.primary, 0.08) : "transparent"

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12

            // The icon, in its frame.
            Item {
                objectName: "rowIcon"
                readonly property string frame: row.line.iconFrame
                Layout.preferredWidth: frame === "column" ? 26 : 30
                Layout.preferredHeight: 30
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    visible: parent.frame === "tile"
                    color: OV.alpha(OV.primary, 0.06)
                }
                Symbol {
                    anchors.centerIn: parent
                    visible: parent.frame !== "clip" && parent.frame !== "none"
                    name: visible ? row.line.iconSymbol : ""
                    size: row.line.iconSize > 0 ? row.line.iconSize : 14
                    tint: row.colourOf(row.line.iconColour)
                }
                Loader {
                    anchors.centerIn: parent
                    active: parent.frame === "clip" && row.line.clip !== null
                    sourceComponent: ClipIcon {
                        clip: row.line.clip
                    }
                }
            }

            // The texts: one line, or a transfer's three.
            ColumnLayout {
                Layout.fillWidth: true
                visible: row.line.hasTransfer
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: row.line.title
                    font.pointSize: 14
                    color: OV.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                ProgressLine {
                    objectName: "transferBar"
                    Layout.fillWidth: true
                    visible: row.line.showsBar
                    value: row.line.barValue
                    tint: row.line.barSecondary ? OV.secondary : OV.accent
                }
                Text {
                    objectName: "transferSubtitle"
                    Layout.fillWidth: true
                    text: row.line.subtitle
                    font.pointSize: 12
                    color: row.line.subtitleDanger ? OV.danger : OV.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            // The title keeps its width first; the subtitle takes what is
            // left.
            Item {
                id: texts
                Layout.fillWidth: true
                visible: !row.line.hasTransfer
                implicitHeight: Math.max(rowTitle.implicitHeight, rowSubtitle.implicitHeight)
                Text {
                    id: rowTitle
                    objectName: "rowTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, texts.width)
                    text: row.line.title
                    font.pointSize: 15
                    color: row.line.titleSecondary ? OV.secondary : OV.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    id: rowSubtitle
                    anchors.verticalCenter: parent.verticalCenter
                    x: rowTitle.width + 10
                    width: Math.max(0, Math.min(implicitWidth, texts.width - x))
                    visible: text.length > 0 && width > 24
                    text: row.line.subtitle
                    font.pointSize: 13
                    color: OV.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            Text {
                visible: text.length > 0
                text: row.line.accessory
                font.pointSize: 12
                color: OV.secondary
            }
            Rectangle {
                objectName: "returnBadge"
                visible: row.line.returnBadge
                Layout.preferredWidth: 30
                Layout.preferredHeight: 26
                radius: 7
                color: OV.alpha(OV.primary, 0.07)
                Symbol {
                    anchors.centerIn: parent
                    name: "return"
                    size: 12
                    tint: OV.secondary
                }
            }
        }
    }

    // The row's clicks and its drag as a file.
    Item {
        id: ghost
        width: row.width
        height: row.height
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.CopyAction
    }
    MouseArea {
        id: area
        anchors.fill: parent
        drag.target: row.draggable ? ghost : null
        onClicked: row.view.click(row.line.itemIndex)
        onDoubleClicked: row.view.doubleClick(row.line.itemIndex)
        drag.onActiveChanged: {
            if (area.drag.active)
                ghost.Drag.mimeData = OV.fileDragData(row.line.dragUrl);
            ghost.Drag.active = area.drag.active;
        }
    }
}
