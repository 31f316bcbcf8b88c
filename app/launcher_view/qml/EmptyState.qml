// What the list shows when no section holds an item: a symbol, a title and
// a note on the routes that have their own, else one line of text, and on
// the root list the button that hands the query to the desktop's search.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Launcher 1.0

Column {
    id: empty
    required property LauncherViewModel view
    spacing: 8

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: empty.view.emptySymbol.length > 0
        name: empty.view.emptySymbol
        size: 26
        tint: OV.alpha(OV.primary, 0.3)
    }
    Text {
        objectName: "emptyTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text.length > 0
        text: empty.view.emptyTitle
        font.pointSize: 14
        font.weight: Font.Medium
        color: OV.primary
    }
    Text {
        objectName: "emptyNote"
        width: Math.min(implicitWidth, empty.width)
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text.length > 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: empty.view.emptyNote
        font.pointSize: 12
        color: OV.secondary
    }
    Text {
        objectName: "emptyText"
        width: Math.min(implicitWidth, empty.width)
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text.length > 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: empty.view.emptyText
        font.pointSize: 13
        color: OV.secondary
    }
    Quiet {
        objectName: "spotlightButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: empty.view.emptySpotlight
        implicitHeight: 28
        text: OV.text("Search the rest of this Mac in Spotlight")
        onClicked: empty.view.searchInFinder()
    }
}
