// The clickable rows of the panel (spaces, recent changes): the row's
// content over a rounded fill of the primary colour at 0.1 while pressed,
// 0.06 while the pointer is over it, else none.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: control
    property string tooltip: ""
    readonly property real fillOpacity: down ? 0.1 : hovered ? 0.06 : 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: contentItem ? contentItem.implicitWidth : 0
    implicitHeight: contentItem ? contentItem.implicitHeight : 0

    background: Rectangle {
        radius: 10
        color: OV.alpha(OV.primary, control.fillOpacity)
    }

    Tip {
        text: control.tooltip
        shown: control.hovered
    }
}
