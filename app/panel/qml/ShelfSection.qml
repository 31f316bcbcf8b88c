// The team shelf: the drop zone with the note field (and, with two spaces
// or more, the picker of whose shelf it is), then the two newest items.
// Files dropped go up as files, links and text as a note; the drop is taken
// at once.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Panel 1.0

Column {
    id: section
    required property var shelf
    readonly property bool targeted: drop.containsDrag
    spacing: 6

    Component.onCompleted: shelf.appeared()
    Component.onDestruction: shelf.disappeared()

    Item {
        id: zone
        objectName: "dropZone"
        width: section.width
        height: 32

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: section.targeted ? OV.alpha(OV.accent, 0.1) : OV.alpha(OV.primary, 0.04)
        }
        // The dashed outline (5 on, 3 off, 1.5 wide), drawn while a drag hovers.
        Canvas {
            id: outline
            anchors.fill: parent
            visible: section.targeted
            onVisibleChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.lineWidth = 1.5;
                ctx.setLineDash([5 / 1.5, 3 / 1.5]);
                ctx.strokeStyle = OV.accent;
                const inset = 0.75;
                const w = width - 2 * inset, h = height - 2 * inset, r = 10 - inset;
                ctx.beginPath();
                ctx.roundedRect(inset, inset, w, h, r, r);
                ctx.stroke();
            }
        }

        Symbol {
            id: tray
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "tray.and.arrow.down"
            size: 12
            tint: OV.secondary
        }
        T.TextField {
            id: field
            objectName: "noteField"
            anchors {
                left: tray.right
                leftMargin: 8
                right: picker.visible ? picker.left : parent.right
                rightMargin: picker.visible ? 8 : 10
                verticalCenter: parent.verticalCenter
            }
            height: parent.height
            verticalAlignment: TextInput.AlignVCenter
            font.pointSize: 12
            color: OV.primary
            selectionColor: OV.alpha(OV.accent, 0.35)
            placeholderText: section.shelf.placeholder
            placeholderTextColor: OV.secondary
            background: Item {
            }
            text: section.shelf.note
            onTextEdited: section.shelf.note = text
            onAccepted: section.shelf.submit()

            Text {
                objectName: "notePlaceholder"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: field.length === 0 && !field.preeditText
                text: field.placeholderText
                font: field.font
                color: field.placeholderTextColor
                elide: Text.ElideRight
            }
        }
        IconButton {
            id: picker
            objectName: "shelfPicker"
            visible: section.shelf.pickerShown
            anchors {
                right: parent.right
                rightMargin: 6
                verticalCenter: parent.verticalCenter
            }
            implicitWidth: 20
            symbol: "chevron.up.chevron.down"
            symbolSize: 10
            tooltip: section.shelf.pickerTooltip
            onClicked: spaces.open()
            PopupMenu {
                id: spaces
                y: picker.height
                entries: section.shelf.spaceChoices.map(s => ({
                                "title": s.name,
                                "action": s.id,
                                "destructive": false
                            }))
                onTriggered: id => section.shelf.chooseSpace(id)
            }
        }

        DropArea {
            id: drop
            anchors.fill: parent
            keys: ["text/uri-list", "text/plain"]
            onDropped: event => {
                event.accept(Qt.CopyAction);
                section.shelf.drop(event.urls, event.text, event.hasText);
            }
        }
    }

    Repeater {
        model: ShelfListModel {
            id: items
            shelf: section.shelf
        }
        delegate: ShelfRow {
            id: row
            required property int index
            required property var model
            objectName: "shelfRow"
            width: section.width
            item: row.model
            shelf: section.shelf
            onTriggered: action => items.run(row.index, action)
        }
    }
}
