// The panel's plain icon button: the symbol at 14, medium, secondary,
// centred in a 28 by 28 frame that takes clicks everywhere.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: control
    property string symbol: ""
    property real symbolSize: 14
    property string tooltip: ""
    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: control.symbol
            size: control.symbolSize
            tint: OV.alpha(OV.secondary, control.down ? 0.6 : 1)
        }
    }
    background: Item {
    }

    Tip {
        text: control.tooltip
        shown: control.hovered
    }
}
