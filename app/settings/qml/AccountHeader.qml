// The account card at the top of the sidebar: who is signed in and the
// first space; a click shows the Account pane.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

T.AbstractButton {
    id: card

    required property SettingsWindowModel settings

    objectName: "accountHeader"
    padding: 8
    implicitWidth: 226
    implicitHeight: face.implicitHeight + topPadding + bottomPadding
    onClicked: settings.chooseAccount()

    contentItem: Row {
        id: face
        spacing: 10
        Avatar {
            anchors.verticalCenter: parent.verticalCenter
            name: card.settings.cardName
            size: 36
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: card.availableWidth - 46
            spacing: 1
            Text {
                objectName: "cardTitle"
                width: parent.width
                text: card.settings.cardTitle
                font.pointSize: 13
                font.weight: Font.DemiBold
                color: OV.primary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                objectName: "cardSubtitle"
                width: parent.width
                text: card.settings.cardSubtitle
                font.pointSize: 11
                color: OV.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
    background: Rectangle {
        objectName: "cardFill"
        radius: 10
        color: OV.alpha(OV.primary, card.settings.cardFill)
    }
}
