// The file or folder a question is about: its icon, its name over where it
// lies (each one line, elided in the middle), and, when `removable`, the
// remove button. As wide as its content, at most 340 points.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Rectangle {
    id: root
    property string name: ""
    property string location: ""
    // The icon theme's name of its icon (attachment_icon).
    property string icon: "application-x-generic"
    property bool removable: false
    signal remove
    objectName: "attachmentChip"
    readonly property real leading: 7
    readonly property real trailing: removable ? 5 : 10
    readonly property real textWidth: Math.max(nameText.implicitWidth, locationText.implicitWidth)
    readonly property real fixedWidth: leading + 22 + 8 + (removable ? 8 + 20 : 0) + trailing
    implicitWidth: Math.min(340, fixedWidth + textWidth)
    implicitHeight: Math.max(22, texts.implicitHeight, removable ? 20 : 0) + 10
    width: implicitWidth
    height: implicitHeight
    radius: 9
    color: OV.wash
    border.width: 1
    border.color: OV.hairline
    Accessible.role: Accessible.Grouping
    Accessible.name: OV.text("Asking about %@").replace("%@", root.name)

    Row {
        x: root.leading
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Image {
            objectName: "chipIcon"
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            sourceSize: Qt.size(44, 44)
            fillMode: Image.PreserveAspectFit
            source: "image://fileicon/" + encodeURIComponent(root.icon)
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - root.fixedWidth
            Text {
                id: nameText
                objectName: "chipName"
                width: parent.width
                maximumLineCount: 1
                elide: Text.ElideMiddle
                text: root.name
                font.pointSize: 12.5
                font.weight: Font.Medium
                color: OV.primary
            }
            Text {
                id: locationText
                objectName: "chipLocation"
                width: parent.width
                maximumLineCount: 1
                elide: Text.ElideMiddle
                text: root.location
                font.pointSize: 11
                color: OV.secondary
            }
        }
        T.AbstractButton {
            id: removeButton
            objectName: "chipRemove"
            visible: root.removable
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            hoverEnabled: true
            onClicked: root.remove()
            Accessible.role: Accessible.Button
            Accessible.name: OV.text("Remove %@").replace("%@", root.name)
            contentItem: Item {
                Symbol {
                    anchors.centerIn: parent
                    name: "xmark.circle.fill"
                    size: 13
                    tint: OV.tertiary
                }
            }
            Tip {
                text: OV.text("Remove")
                shown: removeButton.hovered
            }
        }
    }
}
