// The secondary action: a faint capsule with a hairline border. It has no
// disabled look of its own. A destructive one (removing something) has its
// label in the danger colour.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.Button {
    id: control

    property string key: ""
    property bool destructive: false
    readonly property bool hasKey: key.length > 0
    readonly property real labelSize: 13
    readonly property real leadingPadding: 14
    readonly property real trailingPadding: hasKey ? 8 : 14
    readonly property real fillOpacity: down ? 0.1 : 0.04
    readonly property color fillColor: OV.alpha(OV.primary, fillOpacity)
    readonly property color borderColor: OV.alpha(OV.primary, 0.12)
    readonly property color labelColor: destructive ? OV.danger : OV.primary

    implicitHeight: 34
    implicitWidth: leftPadding + rightPadding + row.implicitWidth
    leftPadding: leadingPadding
    rightPadding: trailingPadding
    topPadding: 0
    bottomPadding: 0

    contentItem: Row {
        id: row
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.pointSize: control.labelSize
            font.weight: Font.Medium
            color: control.labelColor
        }
        KeyHint {
            visible: control.hasKey
            anchors.verticalCenter: parent.verticalCenter
            key: control.key
        }
    }

    background: Rectangle {
        radius: height / 2
        color: control.fillColor
        border.width: 1
        border.color: control.borderColor
    }
}
