// The header of one section of a pane: its localised title at 13 points.
import QtQuick
import Ostravane.Design 1.0

Text {
    property string title: ""

    text: OV.text(title)
    font.pointSize: 13
    color: OV.secondary
}
