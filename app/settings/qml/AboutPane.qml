// The About pane: the icon, the name and the version line, then the links
// to the website and the welcome tour.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    AboutPaneModel {
        id: about
        settings: pane.settings
    }

    Column {
        x: 24
        y: 24
        width: pane.width - 48
        spacing: 18

        Column {
            width: parent.width
            topPadding: 8
            spacing: 8
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80
                Image {
                    anchors.fill: parent
                    visible: about.icon.toString().length > 0
                    source: about.icon
                    sourceSize: Qt.size(160, 160)
                    fillMode: Image.PreserveAspectFit
                }
                BrandMark {
                    visible: about.icon.toString().length === 0
                    size: 80
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: OV.text("Ostravane")
                font.pointSize: 22
                font.weight: Font.Medium
                color: OV.primary
            }
            Text {
                objectName: "versionText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: about.versionText
                font.pointSize: 13
                color: OV.secondary
            }
        }
        PaneHeader {
            title: "Links"
        }
        Rectangle {
            width: parent.width
            height: links.implicitHeight + 8
            radius: 8
            color: OV.surface
            border.width: 1
            border.color: OV.hairline
            Column {
                id: links
                x: 12
                y: 4
                width: parent.width - 24
                LinkRow {
                    objectName: "websiteRow"
                    width: parent.width
                    symbol: "globe"
                    title: "Website"
                    external: true
                    onClicked: about.openWebsite()
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: OV.hairline
                }
                LinkRow {
                    objectName: "welcomeTourRow"
                    width: parent.width
                    symbol: "sparkles"
                    title: "Welcome Tour"
                    detail: "Replay the setup and guided tour."
                    onClicked: about.replayWelcomeTour()
                }
            }
        }
    }
}
