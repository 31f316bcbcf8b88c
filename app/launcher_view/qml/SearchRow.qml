// A file result: its poster or its type's icon, the name with the first
// teammate's badge, the line saying why it matched or where it lives, the
// first matching moment's chip and quote, and the kind. `hit` is a
// search_row::row(); the poster is decoded off the UI thread at its shown
// size, and a poster that does not load leaves the icon.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0

Rectangle {
    id: row
    required property var hit
    property bool selected: false
    readonly property bool posterShown: poster.status === Image.Ready
    implicitWidth: 680
    implicitHeight: Math.max(36, column.implicitHeight) + 18
    radius: 12
    color: selected ? OV.alpha(OV.primary, 0.07) : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 14

        Item {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 56
            Layout.preferredHeight: 36
            Rectangle {
                anchors.centerIn: parent
                width: 56
                height: 32
                radius: 5
                visible: row.posterShown
                color: "transparent"
                clip: true
                Image {
                    id: poster
                    objectName: "poster"
                    anchors.fill: parent
                    asynchronous: true
                    cache: false
                    sourceSize: Qt.size(56, 32)
                    fillMode: Image.PreserveAspectCrop
                    source: row.hit.poster
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: "transparent"
                    border.width: 1
                    border.color: OV.alpha(OV.primary, 0.08)
                }
            }
            Image {
                objectName: "fileIcon"
                anchors.centerIn: parent
                width: 34
                height: 34
                visible: !row.posterShown
                sourceSize: Qt.size(68, 68)
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: row.hit.icon
            }
        }

        ColumnLayout {
            id: column
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            // The name keeps its whole width while it fits (a layout shared
            // the row's width out between the name and the spacer after it,
            // so a short name was cut); the presence badge follows it.
            Item {
                id: nameLine
                Layout.fillWidth: true
                implicitHeight: hitName.implicitHeight
                Text {
                    id: hitName
                    objectName: "hitName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, nameLine.width - (badge.visible ? badge.width + 6 : 0)))
                    text: row.hit.name
                    font.pointSize: 14
                    font.weight: Font.Medium
                    color: OV.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Symbol {
                    id: badge
                    objectName: "presence"
                    visible: row.hit.presenceSymbol.length > 0
                    x: hitName.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    name: row.hit.presenceSymbol
                    size: 12
                    tint: row.hit.presenceColour === "accent" ? OV.accent : OV.secondary
                    HoverHandler {
                        id: badgeHover
                    }
                    Tip {
                        text: row.hit.presenceTooltip
                        shown: badgeHover.hovered
                    }
                }
            }
            Text {
                objectName: "hitDetail"
                Layout.fillWidth: true
                text: row.hit.detail
                font.pointSize: 12
                color: OV.secondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            RowLayout {
                visible: row.hit.chip.length > 0
                Layout.topMargin: 4
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    objectName: "momentChip"
                    Layout.preferredWidth: chip.implicitWidth + 12
                    Layout.preferredHeight: 20
                    radius: 5
                    color: OV.accent
                    Text {
                        id: chip
                        anchors.centerIn: parent
                        text: row.hit.chip
                        font.pointSize: 11
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        color: "white"
                    }
                }
                Text {
                    objectName: "momentQuote"
                    Layout.fillWidth: true
                    text: row.hit.quote
                    font.pointSize: 12
                    color: OV.primary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        Text {
            objectName: "hitKind"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 9
            text: row.hit.kind
            font.pointSize: 12
            color: OV.secondary
        }
    }
}
