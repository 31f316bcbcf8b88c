// A whole-row link: an optional symbol, the label, and the trailing mark
// ("arrow.up.right" when it leaves the application, else "chevron.right").
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: row

    // The leading symbol (the `icon` of the row; AbstractButton has its own).
    property string symbol: ""
    property string title: ""
    property string detail: ""
    property bool external: false
    readonly property string trailingSymbol: external ? "arrow.up.right" : "chevron.right"

    implicitWidth: 400
    implicitHeight: Math.max(face.implicitHeight, 28) + 8
    hoverEnabled: true

    contentItem: Item {
        Row {
            id: face
            objectName: "linkFace"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Item {
                objectName: "linkIcon"
                visible: row.symbol.length > 0
                width: 22
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                Symbol {
                    anchors.centerIn: parent
                    name: row.symbol
                    size: 15
                    tint: OV.secondary
                }
            }
            SettingLabel {
                objectName: "linkLabel"
                anchors.verticalCenter: parent.verticalCenter
                title: row.title
                detail: row.detail
            }
        }
        Symbol {
            objectName: "linkTrailing"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: row.trailingSymbol
            size: 13
            tint: OV.secondary
        }
    }
    background: Rectangle {
        color: "transparent"
    }
}
