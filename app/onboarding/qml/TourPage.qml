// A tour page's frame: the title and the subtitle centred at the top, the
// picture between them and the page's foot (at least 24 above it and 96
// below).
import QtQuick
import Ostravane.Design 1.0

Item {
    id: page

    property string title: ""
    property string subtitle: ""
    default property alias content: holder.data
    property real contentWidth: holder.childrenRect.width
    property real contentHeight: holder.childrenRect.height

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        topPadding: 54
        Text {
            objectName: "tourTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: OV.text(page.title)
            font.pointSize: 38
            font.weight: Font.DemiBold
            font.letterSpacing: -0.8
            color: OV.primary
        }
        Item {
            width: 1
            height: 10
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: OV.text(page.subtitle)
            font.pointSize: 17
            color: OV.secondary
        }
    }

    // The room left, shared above and below the picture.
    Item {
        id: room
        anchors.top: texts.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        readonly property real spare: Math.max(0, height - page.contentHeight - 24 - 96)
        Item {
            id: holder
            x: (room.width - page.contentWidth) / 2
            y: 24 + room.spare / 2
            width: page.contentWidth
            height: page.contentHeight
        }
    }
}
