// A list of rows of one height inside a pane's scroll view that makes only
// the rows the scroll view shows. It takes the whole list's height in the
// pane, so the pane scrolls as over every row; a list view laid over the
// part of it inside the scroll view's viewport makes the delegates of that
// part alone (and a few on either side), as the pane scrolls.
import QtQuick

Item {
    id: shown

    // The pane's scroll view (none: the list takes its height only).
    property Flickable view: null
    property alias model: list.model
    property alias delegate: list.delegate
    property real rowHeight: 20
    property real spacing: 8
    readonly property int count: list.count

    implicitHeight: list.count > 0 ? list.count * rowHeight + (list.count - 1) * spacing : 0

    // This item's top in the scroll view's content: every ancestor's y is
    // read, so it follows the rows above it as they come and go.
    readonly property real placeInView: {
        let y = 0;
        if (!view)
            return 0;
        for (let p = shown; p && p !== view.contentItem; p = p.parent)
            y += p.y;
        return y;
    }
    readonly property real shownFrom: view ? Math.max(0, Math.min(height, view.contentY - placeInView)) : 0
    readonly property real shownTo: view ? Math.max(shownFrom, Math.min(height, view.contentY + view.height - placeInView)) : 0

    ListView {
        id: list
        objectName: "shownRowsList"
        interactive: false
        width: shown.width
        y: shown.shownFrom
        height: shown.shownTo - shown.shownFrom
        contentY: list.originY + shown.shownFrom
        spacing: shown.spacing
        // No current row: a list view keeps its current row made wherever
        // it scrolled.
        currentIndex: -1
    }
}
