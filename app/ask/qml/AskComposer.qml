// The question box at the foot of the chat: the attachment's chip, the
// growing field with its placeholder, and the bottom row (the owner's
// menus, then Stop while busy, else Send). It keeps no state: the owner
// hands in the draft and the flags and takes `edited`, `send`, `stop` and
// `removeAttachment`.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Item {
    id: root
    property string draft: ""
    // The placeholder's text-table key.
    property string placeholder: ""
    property bool hasAttachment: false
    property string attachmentName: ""
    property string attachmentLocation: ""
    property string attachmentIcon: "application-x-generic"
    property bool busy: false
    property bool canSend: false
    property int focusTick: 0
    // What stands at the start of the bottom row.
    property Component menus: null
    signal edited(string text)
    signal send
    signal stop
    signal removeAttachment
    objectName: "composer"
    implicitHeight: column.implicitHeight + 28
    implicitWidth: 520

    Rectangle {
        id: box
        anchors.fill: parent
        radius: 18
        color: OV.surface
        border.width: 1
        border.color: OV.hairline
    }
    Shadow {
        target: box
        radius: 12
        offsetY: 4
        z: -1
        opacity: 0.06
    }
    Column {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 8
        AskAttachmentChip {
            visible: root.hasAttachment
            name: root.attachmentName
            location: root.attachmentLocation
            icon: root.attachmentIcon
            removable: true
            onRemove: root.removeAttachment()
        }
        Item {
            width: parent.width
            height: field.height
            Text {
                objectName: "composerPlaceholder"
                visible: root.draft.length === 0
                y: 1
                x: 5
                width: parent.width - 5
                elide: Text.ElideRight
                text: OV.text(root.placeholder)
                font.pointSize: 14
                color: OV.tertiary
            }
            AskComposerField {
                id: field
                width: parent.width
                height: implicitHeight
                draft: root.draft
                focusTick: root.focusTick
                escapeEnabled: root.busy
                onEdited: text => root.edited(text)
                onSubmit: root.send()
                onEscapePressed: root.stop()
            }
        }
        Item {
            width: parent.width
            height: 30
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: root.menus
            }
            T.AbstractButton {
                id: sendButton
                objectName: "sendButton"
                visible: !root.busy
                anchors.right: parent.right
                width: 30
                height: 30
                enabled: root.canSend
                hoverEnabled: true
                onClicked: root.send()
                Accessible.role: Accessible.Button
                Accessible.name: OV.text("Send")
                background: Rectangle {
                    objectName: "sendCircle"
                    radius: 15
                    color: root.canSend ? OV.ink : OV.alpha(OV.primary, 0.15)
                }
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "arrow.up"
                        size: 13
                        tint: OV.onInk
                    }
                }
                Tip {
                    text: OV.text("Send (↩)")
                    shown: sendButton.hovered
                }
            }
            T.AbstractButton {
                id: stopButton
                objectName: "stopButton"
                visible: root.busy
                anchors.right: parent.right
                height: 30
                implicitWidth: stopRow.implicitWidth + 24
                hoverEnabled: true
                onClicked: root.stop()
                Accessible.role: Accessible.Button
                Accessible.name: OV.text("Stop answering")
                background: Rectangle {
                    radius: 15
                    color: OV.ink
                }
                contentItem: Item {
                    Row {
                        id: stopRow
                        anchors.centerIn: parent
                        spacing: 6
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "stop.fill"
                            size: 9
                            tint: OV.onInk
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: OV.text("Stop")
                            font.pointSize: 12.5
                            font.weight: Font.DemiBold
                            color: OV.onInk
                        }
                    }
                }
                Tip {
                    text: OV.text("Stop answering (⌘. or Esc)")
                    shown: stopButton.hovered
                }
            }
            Shortcut {
                sequence: "Ctrl+."
                enabled: root.busy
                context: Qt.WindowShortcut
                onActivated: root.stop()
            }
        }
    }
}
