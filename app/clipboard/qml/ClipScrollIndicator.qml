// The thin scroll indicator of the preview's scrolling content, shown
// while the content is taller than its view.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

T.ScrollIndicator {
    id: indicator
    implicitWidth: 3
    rightPadding: 2
    contentItem: Rectangle {
        implicitWidth: 3
        radius: 1.5
        color: OV.alpha(OV.primary, 0.3)
        visible: indicator.size < 1
    }
}
