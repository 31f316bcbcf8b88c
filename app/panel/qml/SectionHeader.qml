// A section's header: the title at 12, medium, secondary, and "Show All".
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Item {
    id: header
    property string title: ""
    signal showAll
    implicitHeight: Math.max(titleText.implicitHeight, showAllButton.implicitHeight)
    implicitWidth: parent ? parent.width : 300

    Text {
        id: titleText
        objectName: "sectionTitle"
        anchors {
            left: parent.left
            leftMargin: 6
            verticalCenter: parent.verticalCenter
        }
        text: header.title
        font.pointSize: 12
        font.weight: Font.Medium
        color: OV.secondary
    }
    T.AbstractButton {
        id: showAllButton
        objectName: "showAll"
        anchors {
            right: parent.right
            rightMargin: 6
            verticalCenter: parent.verticalCenter
        }
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        focusPolicy: Qt.NoFocus
        contentItem: Text {
            id: label
            text: OV.text("Show All")
            font.pointSize: 12
            font.weight: Font.Medium
            color: showAllButton.down ? OV.primary : OV.secondary
        }
        onClicked: header.showAll()
    }
}
