// Copies an answer: "doc.on.doc", or "checkmark" for 1.5 s after a press
// (CopyButtonModel writes the pasteboard and resets through the scheduler).
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

T.AbstractButton {
    id: root
    property alias copyText: model.text
    readonly property alias copied: model.copied
    objectName: "copyButton"
    implicitWidth: 26
    implicitHeight: 24
    hoverEnabled: true
    onClicked: model.press()
    Accessible.role: Accessible.Button
    Accessible.name: model.accessibleName

    CopyButtonModel {
        id: model
    }
    contentItem: Item {
        Symbol {
            objectName: "copySymbol"
            anchors.centerIn: parent
            name: model.symbol
            size: 11.5
            tint: OV.secondary
        }
    }
    Tip {
        text: model.tooltip
        shown: root.hovered
    }
}
