// A sheet: a modal popup of fixed width in the middle of its window, shown
// while `shown` (a model's flag). Return asks for the default action
// (`accepted`), Escape for cancel (`rejected`); the owner clears its flag.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Popup {
    id: sheet

    property bool shown: false
    signal accepted
    signal rejected

    parent: T.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(24, (parent.height - height) / 3) : 0
    width: 420
    padding: 20
    modal: true
    visible: shown
    // The popup's own shortcuts sit beside the content, so its height is the
    // content's (its one item), not a computed one of zero.
    implicitHeight: (contentChildren.length > 0 ? contentChildren[0].implicitHeight : 0) + topPadding + bottomPadding
    closePolicy: T.Popup.NoAutoClose

    T.Overlay.modal: Rectangle {
        color: OV.alpha("black", 0.25)
    }
    background: Rectangle {
        color: OV.surface
        radius: 12
        border.width: 1
        border.color: OV.hairline
    }

    Shortcut {
        enabled: sheet.opened
        sequences: ["Return", "Enter"]
        onActivated: sheet.accepted()
    }
    Shortcut {
        enabled: sheet.opened
        sequence: "Escape"
        onActivated: sheet.rejected()
    }
}
