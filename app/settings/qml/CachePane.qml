// The Cache pane: the shared download cache's use against its limit with
// Clear Cache (and its confirmation), and the limit's step slider.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    CachePaneModel {
        id: cache
        settings: pane.settings
    }
    Component.onCompleted: cache.shown()

    Column {
        x: 24
        y: 24
        width: pane.width - 48
        spacing: 18

        SettingsSection {
            width: parent.width
            header: "Disk Cache"
            footer: "Files you open are kept on this Mac for fast, offline reads. Every space draws on one limit, and the least recently used files are removed to stay under it. Files marked Keep Downloaded in Finder are never removed."
            Column {
                width: parent.width
                spacing: 10
                topPadding: 4
                bottomPadding: 4
                Item {
                    width: parent.width
                    height: 28
                    Text {
                        objectName: "cacheUsage"
                        anchors.verticalCenter: parent.verticalCenter
                        text: cache.usageText
                        font.pointSize: 13
                        color: OV.primary
                    }
                    OutlinePill {
                        objectName: "clearCache"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: cache.clearEnabled
                        text: cache.clearTitle
                        onClicked: cache.askClear()
                    }
                }
                ProgressBar {
                    objectName: "cacheBar"
                    width: parent.width
                    value: cache.barValue
                }
            }
            SettingRow {
                width: parent.width
                title: "Maximum Size"
                detail: "The shared limit for downloaded files. Uploads waiting to finish don't count and are kept until they're done."
                StepSlider {
                    values: [0, 1, 2, 3, 4, 5]
                    value: cache.sliderPosition
                    label: v => cache.sliderLabel
                    onChosen: v => cache.setSliderPosition(v)
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "clearConfirmation"
        shown: cache.confirming
        title: OV.text("Clear the cache?")
        message: OV.text("Downloaded copies are removed from this Mac and download again when you open them. Nothing is deleted from Ostravane; files with changes not yet uploaded, and files marked Keep Downloaded, stay.")
        action: OV.text("Clear Cache")
        onAccepted: cache.confirmClear()
        onRejected: cache.cancelClear()
    }
}
