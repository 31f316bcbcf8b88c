// A text area that grows with its text from one line to four, then
// scrolls; on the surface colour with a faint border, like the field.
// `accepted` is Ctrl+Return. Disabled, it is faded and takes no input.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Flickable {
    id: control

    property alias text: area.text
    property alias placeholderText: area.placeholderText
    property alias area: area
    readonly property real labelSize: 13
    readonly property int maximumLines: 4
    readonly property real lineHeight: metrics.height
    signal accepted

    implicitWidth: 240
    implicitHeight: Math.min(Math.max(area.contentHeight, lineHeight), lineHeight * maximumLines) + area.topPadding + area.bottomPadding
    contentWidth: width
    contentHeight: area.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    opacity: enabled ? 1 : 0.45

    FontMetrics {
        id: metrics
        font.pointSize: control.labelSize
    }

    T.TextArea.flickable: T.TextArea {
        id: area
        objectName: "textArea"
        leftPadding: 10
        rightPadding: 10
        topPadding: 6
        bottomPadding: 6
        wrapMode: TextEdit.Wrap
        font.pointSize: control.labelSize
        color: OV.primary
        placeholderTextColor: OV.secondary
        selectionColor: OV.alpha(OV.accent, 0.35)
        selectedTextColor: OV.primary
        Keys.onPressed: event => {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                control.accepted();
                event.accepted = true;
            }
        }

        Text {
            x: area.leftPadding
            y: area.topPadding
            width: area.width - area.leftPadding - area.rightPadding
            visible: area.length === 0 && !area.preeditText
            text: area.placeholderText
            font: area.font
            color: area.placeholderTextColor
            elide: Text.ElideRight
        }

        background: Rectangle {
            radius: 8
            color: OV.surface
            border.width: 1
            border.color: OV.alpha(OV.primary, 0.14)
        }
    }
}
