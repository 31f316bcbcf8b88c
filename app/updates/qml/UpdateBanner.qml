// The panel's update banner: nothing at all (no room, no divider) until a
// newer release is on offer; then a divider, the release's title with its
// symbol and the Update button (a bar of the fraction while it downloads),
// its notes in at most two lines, and why a download failed, in red.
import QtQuick
import Ostravane.Design 1.0

Column {
    id: banner

    // The banner's model (UpdateBannerModel).
    property var model: null
    readonly property bool shown: model !== null && model.shown
    readonly property bool downloading: shown && model.downloading

    visible: shown
    height: shown ? implicitHeight : 0
    spacing: 8

    Rectangle {
        width: banner.width
        height: 1
        color: OV.hairline
    }

    Column {
        width: banner.width
        spacing: 4

        Row {
            width: parent.width
            spacing: 6

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                size: 14
                name: banner.shown ? banner.model.symbol : ""
                tint: banner.shown && banner.model.required ? OV.warning : OV.accent
            }
            Text {
                objectName: "updateTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20 - update.width - 6
                text: banner.shown ? banner.model.title : ""
                font.pointSize: 12
                font.weight: Font.Medium
                color: OV.primary
                elide: Text.ElideRight
            }
            Item {
                id: update
                anchors.verticalCenter: parent.verticalCenter
                width: banner.downloading ? 60 : updateButton.implicitWidth
                height: updateButton.implicitHeight

                Quiet {
                    id: updateButton
                    objectName: "update"
                    visible: !banner.downloading
                    text: OV.text("Update")
                    onClicked: banner.model.update()
                }
                ProgressBar {
                    objectName: "updateProgress"
                    visible: banner.downloading
                    anchors.verticalCenter: parent.verticalCenter
                    width: 60
                    from: 0
                    to: 1
                    value: banner.downloading ? banner.model.fraction : 0
                }
            }
        }

        Text {
            visible: banner.shown && banner.model.notes.length > 0
            width: parent.width
            text: banner.shown ? banner.model.notes : ""
            textFormat: Text.PlainText
            font.pointSize: 10
            color: OV.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            objectName: "updateFailure"
            visible: banner.shown && banner.model.failure.length > 0
            width: parent.width
            text: banner.shown ? banner.model.failure : ""
            textFormat: Text.PlainText
            font.pointSize: 10
            color: OV.danger
            wrapMode: Text.Wrap
        }
    }
}
