// A failure's text in red after the alert symbol, as wide as it needs up
// to `maxWidth`, wrapping beyond.
import QtQuick
import Ostravane.Design 1.0

Row {
    id: line

    property string text: ""
    property real labelSize: 12
    property real maxWidth: 380

    spacing: 5

    Symbol {
        name: "exclamationmark.circle.fill"
        size: line.labelSize
        tint: OV.danger
        y: 1
    }
    Text {
        objectName: "errorText"
        width: Math.min(implicitWidth, Math.max(0, line.maxWidth - line.labelSize - line.spacing))
        text: line.text
        wrapMode: Text.Wrap
        font.pointSize: line.labelSize
        color: OV.danger
    }
}
