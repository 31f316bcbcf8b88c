// One theme's swatch: a 92 by 56 miniature screen (System: the light one's
// left half beside the dark one's right half), outlined in the accent when
// selected, and its label under it. The whole stack is the button.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.AbstractButton {
    id: swatch

    // "light", "dark" or "system".
    property string appearance: "light"
    property string label: ""
    property bool selected: false

    implicitWidth: 92
    implicitHeight: stack.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected

    component Miniature: Rectangle {
        property bool night: false
        width: 92
        height: 56
        color: Qt.rgba(night ? 0.13 : 0.9, night ? 0.13 : 0.9, night ? 0.13 : 0.9, 1)
        Rectangle {
            x: (parent.width - width) / 2 + 10
            y: (parent.height - height) / 2 + 8
            width: 64
            height: 40
            radius: 4
            color: night ? Qt.rgba(0.2, 0.2, 0.2, 1) : "white"
        }
        Rectangle {
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2 + 2
            width: 56
            height: 14
            radius: 3
            color: night ? Qt.rgba(0.3, 0.3, 0.3, 1) : "white"
            border.width: 0
            Rectangle {
                // The bar's shadow, one point down.
                z: -1
                x: 0
                y: 1
                width: parent.width
                height: parent.height
                radius: parent.radius
                color: Qt.rgba(0, 0, 0, night ? 0.4 : 0.12)
            }
            Row {
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 6
                    tint: night ? Qt.rgba(0.5, 0.5, 0.5, 1) : Qt.rgba(0.75, 0.75, 0.75, 1)
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 26
                    height: 2.5
                    radius: 1.25
                    color: night ? Qt.rgba(0.5, 0.5, 0.5, 1) : Qt.rgba(0.75, 0.75, 0.75, 1)
                }
            }
        }
    }

    contentItem: Column {
        id: stack
        spacing: 6

        Item {
            width: 92
            height: 56
            Rectangle {
                id: frame
                anchors.fill: parent
                radius: 8
                clip: true
                color: "transparent"
                Miniature {
                    visible: swatch.appearance !== "system"
                    night: swatch.appearance === "dark"
                }
                Item {
                    visible: swatch.appearance === "system"
                    width: 46
                    height: 56
                    clip: true
                    Miniature {
                    }
                }
                Item {
                    visible: swatch.appearance === "system"
                    x: 46
                    width: 46
                    height: 56
                    clip: true
                    Miniature {
                        x: -46
                        night: true
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: swatch.selected ? 2 : 1
                border.color: swatch.selected ? OV.accent : OV.alpha(OV.primary, 0.15)
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: swatch.label
            font.pointSize: 11
            color: swatch.selected ? OV.primary : OV.secondary
        }
    }
}
