// The three window buttons of a mock window, 52 × 12: red, yellow and
// green in both appearances. Decoration only.
import QtQuick

Row {
    width: 52
    height: 12
    spacing: 8
    Repeater {
        model: ["#FF5E57", "#FFBD2E", "#29C940"]
        Rectangle {
            required property string modelData
            width: 12
            height: 12
            radius: 6
            color: modelData
        }
    }
}
