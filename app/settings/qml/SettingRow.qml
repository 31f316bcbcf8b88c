// A labelled row of a pane: the label takes the width left over, then the
// help button (only with a help text: a tooltip and a popover of the same
// text) and the control at its own size.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ostravane.Design 1.0

RowLayout {
    id: row

    property string title: ""
    property string detail: ""
    property string help: ""
    property bool showingHelp: false
    default property alias control: slot.data

    spacing: 12

    SettingLabel {
        Layout.fillWidth: true
        title: row.title
        detail: row.detail
    }
    T.AbstractButton {
        id: helpButton
        objectName: "helpButton"
        visible: row.help.length > 0
        hoverEnabled: true
        implicitWidth: 18
        implicitHeight: 18
        onClicked: row.showingHelp = !row.showingHelp
        contentItem: Symbol {
            name: "info.circle"
            size: 14
            tint: OV.secondary
        }
        Tip {
            objectName: "helpTip"
            shown: helpButton.hovered
            text: OV.text(row.help)
        }
        T.Popup {
            id: popover
            objectName: "helpPopover"
            y: helpButton.height + 4
            x: (helpButton.width - width) / 2
            width: 240
            padding: 12
            visible: row.showingHelp
            onClosed: row.showingHelp = false
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
            contentItem: Text {
                objectName: "helpText"
                text: OV.text(row.help)
                font.pointSize: 12
                color: OV.primary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            background: Rectangle {
                color: OV.surface
                radius: 8
                border.width: 1
                border.color: OV.hairline
            }
        }
    }
    Item {
        id: slot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
