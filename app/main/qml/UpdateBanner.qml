// The panel's update banner: nothing at all (no room, no divider) until a
// newer release is on offer; then a divider, the release's title with its
// symbol and the Update button, and its notes in at most two lines.
import QtQuick
import Ostravane.Design 1.0

Column {
    id: banner

    // The banner's model (UpdateBannerModel).
    property var model: null
    readonly property bool shown: model !== null && model.shown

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

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                source: banner.shown ? "image://symbol/" + banner.model.symbol + "?color=" + encodeURIComponent(banner.model.required ? OV.warning : OV.accent) : ""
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
            Quiet {
                id: update
                objectName: "update"
                anchors.verticalCenter: parent.verticalCenter
                text: OV.text("Update")
                onClicked: banner.model.update()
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
    }
}
