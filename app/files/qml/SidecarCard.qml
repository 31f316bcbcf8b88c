// One sidecar as a card: its title and namespace, then its fields as a
// two-column table (labels to the trailing edge, values selectable and
// wrapping).
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: card

    property string title: ""
    property string namespace: ""
    // [{label, value}]
    property var fields: []
    readonly property real labelWidth: {
        let widest = 0;
        for (const field of card.fields)
            widest = Math.max(widest, metrics.advanceWidth(field.label));
        return Math.ceil(widest);
    }

    implicitWidth: 420
    implicitHeight: content.implicitHeight + 24
    radius: 8
    color: OV.alpha(OV.primary, 0.05)

    FontMetrics {
        id: metrics
        font.pointSize: 12
    }

    Column {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 6
        Item {
            width: parent.width
            height: Math.max(titleText.implicitHeight, namespaceText.implicitHeight)
            Text {
                id: titleText
                objectName: "cardTitle"
                width: parent.width - namespaceText.implicitWidth - 12
                text: card.title
                font.pointSize: 13
                font.weight: Font.DemiBold
                color: OV.primary
                elide: Text.ElideRight
            }
            Text {
                id: namespaceText
                anchors.right: parent.right
                anchors.baseline: titleText.baseline
                text: card.namespace
                font.family: "monospace"
                font.pointSize: 11
                color: OV.secondary
            }
        }
        Column {
            width: parent.width
            spacing: 4
            Repeater {
                model: card.fields
                delegate: Row {
                    id: field
                    required property var modelData
                    objectName: "cardField"
                    width: content.width
                    spacing: 12
                    Text {
                        width: card.labelWidth
                        anchors.baseline: valueText.baseline
                        text: field.modelData.label
                        horizontalAlignment: Text.AlignRight
                        font.pointSize: 12
                        color: OV.secondary
                    }
                    TextEdit {
                        id: valueText
                        width: Math.max(0, field.width - card.labelWidth - field.spacing)
                        text: field.modelData.value
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pointSize: 12
                        color: OV.primary
                        selectionColor: OV.alpha(OV.accent, 0.35)
                        selectedTextColor: OV.primary
                    }
                }
            }
        }
    }
}
