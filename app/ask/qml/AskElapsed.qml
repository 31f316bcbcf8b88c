// A running step's time since `since` (ms since 1970): nothing below 3 s,
// then the elapsed text, redrawn every second by its model's one timer,
// which goes with this item.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Ask 1.0

Text {
    id: root
    property double since: 0
    objectName: "stepElapsed"
    visible: text.length > 0
    text: model.text
    textFormat: Text.PlainText
    font.pointSize: 11.5
    color: OV.tertiary

    AskElapsedModel {
        id: model
        since: root.since
    }
}
