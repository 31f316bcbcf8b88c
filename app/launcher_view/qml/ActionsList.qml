// The selected item's actions, a small floating menu: one entry per action
// with its symbol, its title and its key hint, the highlighted one on a
// faint fill, a destructive one in the danger colour. It scales from 0.97
// about its bottom-trailing corner while it fades in and out.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Kit 1.0
import Ostravane.Launcher 1.0

Item {
    id: menu
    required property LauncherViewModel view
    readonly property bool shown: view.actionsShown
    width: 260
    height: entries.implicitHeight + 12
    transformOrigin: Item.BottomRight
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.97
    visible: opacity > 0

    Behavior on opacity  {
        NumberAnimation {
            duration: Motion.reduced() ? 0 : 120
            easing.type: Easing.OutQuad
        }
    }
    Behavior on scale  {
        NumberAnimation {
            duration: Motion.reduced() ? 0 : 120
            easing.type: Easing.OutQuad
        }
    }

    // The thick material: the card's shadow under an opaque fill.
    Panel {
        anchors.fill: parent
        radius: 12
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: OV.surface
            border.width: 1
            border.color: OV.alpha(OV.primary, 0.1)
        }
    }
    Column {
        id: entries
        x: 6
        y: 6
        width: parent.width - 12
        spacing: 2
        Repeater {
            model: LauncherActionListModel {
                view: menu.view
            }
            delegate: Rectangle {
                id: entry
                required property int index
                required property string title
                required property string icon
                required property string hint
                required property bool destructive
                required property bool highlighted
                readonly property color ink: destructive ? OV.danger : OV.primary
                objectName: "actionEntry"
                width: entries.width
                height: 30
                radius: 7
                color: highlighted ? OV.alpha(OV.primary, 0.09) : "transparent"
                Symbol {
                    id: glyph
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    name: entry.icon
                    size: 12
                    tint: entry.ink
                }
                Text {
                    anchors.left: glyph.right
                    anchors.leftMargin: 10
                    anchors.right: key.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.title
                    font.pointSize: 13
                    color: entry.ink
                    elide: Text.ElideRight
                }
                Text {
                    id: key
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.hint
                    font.pointSize: 11
                    color: OV.secondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: menu.view.clickAction(entry.index)
                }
            }
        }
    }
}
