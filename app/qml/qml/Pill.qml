// The primary action: a dark capsule in the light appearance, a light one
// in the dark appearance, with an optional key badge.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    property string key: ""
    readonly property bool hasKey: key.length > 0
    readonly property bool large: height > 36
    readonly property real labelSize: large ? 16 : 13
    readonly property real leadingPadding: large ? 22 : 14
    readonly property real trailingPadding: hasKey ? 10 : leadingPadding
    // Disabled wins over pressed.
    readonly property real fillOpacity: !enabled ? 0.35 : down ? 0.82 : 1
    readonly property color fillColor: OV.alpha(OV.ink, fillOpacity)
    readonly property color labelColor: OV.onInk

    implicitHeight: 32
    implicitWidth: leftPadding + rightPadding + row.implicitWidth
    leftPadding: leadingPadding
    rightPadding: trailingPadding
    topPadding: 0
    bottomPadding: 0

    contentItem: Row {
        id: row
        spacing: 10
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.pointSize: control.labelSize
            font.weight: Font.DemiBold
            color: control.labelColor
        }
        Rectangle {
            objectName: "keyBadge"
            visible: control.hasKey
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(22, keyText.implicitWidth + 8)
            height: Math.max(22, keyText.implicitHeight)
            radius: 6
            color: OV.alpha(OV.onInk, 0.16)
            Text {
                id: keyText
                anchors.centerIn: parent
                text: OV.text(control.key)
                font.pointSize: 12
                font.weight: Font.DemiBold
                color: control.labelColor
            }
        }
    }

    background: Item {
        Shadow {
            target: capsule
            opacity: 0.18
            radius: 10
            offsetY: 4
        }
        Rectangle {
            id: capsule
            anchors.fill: parent
            radius: height / 2
            color: control.fillColor
        }
    }
}
