// The Uploads pane: Retry Failed and Pause All or Resume All, the
// transfers in progress (the panel's transfer row; an empty row with Open
// Uploads when there is none), those that finished a moment ago with Clear
// and each row's remove button, and the two bandwidth caps.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Panel 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    UploadsPaneModel {
        id: uploads
        settings: pane.settings
    }

    Flickable {
        id: scroll
        objectName: "uploadsScroll"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true

        Column {
            id: content
            x: 24
            y: 24
            width: pane.width - 48
            spacing: 18

            Row {
                anchors.right: parent.right
                spacing: 8
                OutlinePill {
                    objectName: "retryFailed"
                    visible: uploads.retryTitle.length > 0
                    text: uploads.retryTitle
                    onClicked: uploads.retryFailed()
                }
                OutlinePill {
                    objectName: "pauseAll"
                    visible: uploads.pauseTitle.length > 0
                    text: uploads.pauseTitle
                    onClicked: uploads.togglePause()
                }
            }

            Text {
                objectName: "uploadsError"
                visible: uploads.errorText.length > 0
                width: parent.width
                text: uploads.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }

            SettingsSection {
                width: parent.width
                header: "In Progress"
                footer: "Drop files on Ostravane in the menu bar, or use Upload to Ostravane in the launcher."
                // The height of a row with its progress line: every row takes
                // it, so the list knows its height without making its rows.
                TransferRow {
                    id: rowProbe
                    visible: false
                    width: parent.width
                    transfer: ({
                            "name": " ",
                            "detail": " ",
                            "icon": "arrow.up.circle",
                            "tint": "accent",
                            "showsProgress": true,
                            "progressDone": 0,
                            "progressTotal": 1,
                            "done": false,
                            "failed": false,
                            "canReveal": false,
                            "revealTooltip": ""
                        })
                }
                ShownRows {
                    objectName: "inProgressRows"
                    width: parent.width
                    view: scroll
                    rowHeight: rowProbe.implicitHeight
                    model: uploads.inProgressRows
                    delegate: TransferRow {
                        objectName: "uploadRow"
                        required property var row
                        width: ListView.view.width
                        height: rowProbe.implicitHeight
                        transfer: row
                    }
                }
                Item {
                    objectName: "emptyUploads"
                    visible: uploads.emptyShown
                    width: parent.width
                    height: 28
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("No uploads in progress")
                        font.pointSize: 13
                        color: OV.secondary
                    }
                    LinkButton {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("Open Uploads")
                        onClicked: uploads.openUploads()
                    }
                }
            }

            SettingsSection {
                objectName: "recentSection"
                visible: uploads.recentShown
                width: parent.width
                header: "Recent"
                ShownRows {
                    objectName: "recentRows"
                    width: parent.width
                    view: scroll
                    rowHeight: 34
                    model: uploads.recentRows
                    delegate: Item {
                        id: recentRow
                        required property string id
                        required property string name
                        required property string detail
                        required property string status
                        required property string colour
                        width: ListView.view.width
                        height: 34
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 140
                            Text {
                                width: parent.width
                                text: recentRow.name
                                font.pointSize: 13
                                color: OV.primary
                                elide: Text.ElideMiddle
                            }
                            Text {
                                text: recentRow.detail
                                font.pointSize: 11
                                color: OV.secondary
                            }
                        }
                        Text {
                            anchors.right: remove.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: recentRow.status
                            font.pointSize: 12
                            color: recentRow.colour === "green" ? OV.success : recentRow.colour === "red" ? OV.danger : OV.secondary
                        }
                        Item {
                            id: remove
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            Symbol {
                                anchors.centerIn: parent
                                name: "xmark"
                                size: 11
                                tint: OV.secondary
                            }
                            HoverHandler {
                                id: removeHover
                            }
                            TapHandler {
                                onTapped: uploads.remove(recentRow.id)
                            }
                            Tip {
                                text: OV.text("Remove from the list")
                                shown: removeHover.hovered
                            }
                        }
                    }
                }
                LinkButton {
                    text: OV.text("Clear")
                    onClicked: uploads.clear()
                }
            }

            SettingsSection {
                width: parent.width
                header: "Bandwidth"
                footer: "A cap keeps transfers from crowding out the rest of your network; Unlimited uses everything available."
                SettingRow {
                    width: parent.width
                    title: "Upload Bandwidth"
                    detail: "Ostravane keeps uploads near this rate."
                    StepSlider {
                        values: [0, 1, 2, 3, 4, 5, 6, 7]
                        value: uploads.uploadPosition
                        label: v => uploads.uploadLabel
                        onChosen: v => uploads.setUploadPosition(v)
                    }
                }
                SettingRow {
                    width: parent.width
                    title: "Download Bandwidth"
                    detail: "Includes files you open from Finder."
                    StepSlider {
                        values: [0, 1, 2, 3, 4, 5, 6, 7]
                        value: uploads.downloadPosition
                        label: v => uploads.downloadLabel
                        onChosen: v => uploads.setDownloadPosition(v)
                    }
                }
            }
        }
    }
}
