// The selected clipboard entry in full: its text, image or files, then its
// source, when it was copied and what it holds; a line of its own when
// nothing is selected.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Clipboard 1.0

Item {
    id: preview
    required property ClipPresentation clip

    // A label, and its value on one line shortened in the middle.
    component DetailRow: Item {
        id: detail
        property string label
        property string value
        width: details.width
        height: labelText.implicitHeight
        Text {
            id: labelText
            text: detail.label
            font.pointSize: 11
            color: OV.secondary
        }
        Text {
            objectName: "clipDetail"
            anchors.right: parent.right
            width: Math.min(implicitWidth, detail.width - labelText.width - 12)
            horizontalAlignment: Text.AlignRight
            text: detail.value
            font.pointSize: 11
            color: OV.primary
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
    implicitWidth: 360
    implicitHeight: 320

    Text {
        objectName: "clipPlaceholder"
        anchors.centerIn: parent
        visible: !preview.clip.hasEntry
        text: OV.text("Select an item to see it here")
        font.pointSize: 12
        color: OV.secondary
    }

    Column {
        anchors.fill: parent
        visible: preview.clip.hasEntry

        Item {
            id: area
            width: parent.width
            height: parent.height - rule.height - details.height

            Flickable {
                id: textScroll
                anchors.fill: parent
                visible: preview.clip.kind === "text" || preview.clip.kind === "link"
                clip: true
                contentWidth: width
                contentHeight: shownText.implicitHeight + 28
                boundsBehavior: Flickable.StopAtBounds
                T.ScrollIndicator.vertical: ClipScrollIndicator {
                }
                TextEdit {
                    id: shownText
                    objectName: "clipText"
                    width: area.width - 28
                    x: 14
                    y: 14
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: preview.clip.text
                    font.pointSize: 12
                    font.family: preview.clip.monospaced ? "monospace" : Qt.application.font.family
                    color: OV.primary
                }
            }

            Image {
                objectName: "clipPreviewImage"
                anchors.fill: parent
                anchors.margins: 14
                visible: preview.clip.kind === "image"
                cache: false
                fillMode: Image.PreserveAspectFit
                source: preview.clip.imageUrl
            }

            Flickable {
                id: filesScroll
                anchors.fill: parent
                visible: preview.clip.kind === "files"
                clip: true
                contentWidth: width
                contentHeight: fileColumn.implicitHeight + 28
                boundsBehavior: Flickable.StopAtBounds
                T.ScrollIndicator.vertical: ClipScrollIndicator {
                }
                Column {
                    id: fileColumn
                    x: 14
                    y: 14
                    width: area.width - 28
                    spacing: 8
                    Repeater {
                        model: preview.clip.fileRows
                        delegate: Row {
                            id: fileRow
                            required property var model
                            spacing: 8
                            Image {
                                width: 20
                                height: 20
                                anchors.verticalCenter: parent.verticalCenter
                                sourceSize: Qt.size(40, 40)
                                cache: false
                                source: fileRow.model.icon
                            }
                            Text {
                                objectName: "clipFileName"
                                width: area.width - 28 - 28
                                anchors.verticalCenter: parent.verticalCenter
                                text: fileRow.model.name
                                font.pointSize: 12
                                color: OV.primary
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: rule
            width: parent.width
            height: 1
            color: OV.alpha(OV.primary, 0.08)
        }

        Column {
            id: details
            x: 14
            width: parent.width - 28
            topPadding: 14
            bottomPadding: 14
            spacing: 6
            DetailRow {
                label: OV.text("Source")
                value: preview.clip.source
            }
            DetailRow {
                label: OV.text("Copied")
                value: preview.clip.copied
            }
            DetailRow {
                label: OV.text("Content")
                value: preview.clip.content
            }
        }
    }
}
