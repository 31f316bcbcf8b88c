// The "Share" tab: the link form above the node's links, each with what it
// allows, when it was made and Revoke. Loads when shown.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

GroupedForm {
    id: view

    required property SharePanelModel panel

    implicitWidth: 520
    implicitHeight: 560
    spacing: 0
    Component.onCompleted: view.panel.appear()
    Component.onDestruction: {
        if (view.panel)
            view.panel.disappear();
    }

    ShareView {
        width: parent.width
        form: view.panel.form
        bottomPadding: 18
    }
    FormSection {
        width: parent.width
        header: view.panel.header

        Text {
            objectName: "emptyText"
            visible: view.panel.showEmpty
            text: view.panel.emptyText
            font.pointSize: 13
            color: OV.secondary
        }
        Repeater {
            model: ShareListModel {
                panel: view.panel
            }
            delegate: Item {
                id: row

                required property string shareId
                required property string symbol
                required property string kind
                required property string created

                objectName: "shareRow"
                width: parent ? parent.width : 0
                height: Math.max(lines.implicitHeight, revokeButton.implicitHeight)

                Symbol {
                    id: icon
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.symbol
                    tint: OV.secondary
                    size: 16
                }
                Column {
                    id: lines
                    anchors.left: icon.right
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - icon.width - revokeButton.width - 22
                    spacing: 2
                    Text {
                        objectName: "shareKind"
                        width: parent.width
                        text: row.kind
                        font.pointSize: 13
                        color: OV.primary
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "shareCreated"
                        width: parent.width
                        text: row.created
                        font.pointSize: 11
                        color: OV.secondary
                        elide: Text.ElideRight
                    }
                }
                Filled {
                    id: revokeButton
                    objectName: "revokeButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 26
                    color: OV.danger
                    text: OV.text("Revoke")
                    onClicked: view.panel.revoke(row.shareId)
                }
            }
        }
        Text {
            objectName: "errorText"
            visible: view.panel.error.length > 0
            width: parent.width
            text: view.panel.error
            font.pointSize: 12
            color: OV.danger
            wrapMode: Text.Wrap
        }
    }
}
