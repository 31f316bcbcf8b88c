// Makes its content draggable as the file at `url`: the drag carries the
// file's "text/uri-list", made when the drag starts (nothing when the file
// is missing by then: the drag still starts but drops nothing). Without a
// URL nothing drags.
import QtQuick
import Ostravane.Design 1.0

Item {
    id: drag

    property url url
    readonly property bool draggable: url.toString().length > 0
    readonly property bool dragging: area.drag.active
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    // Builds what the drag carries; called as the drag starts.
    function dragData() {
        return OV.fileDragData(drag.url);
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Item {
        id: ghost
        width: drag.width
        height: drag.height
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.CopyAction
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: drag.draggable
        drag.target: ghost
        // What the drag carries is made as it starts, not before.
        drag.onActiveChanged: {
            if (area.drag.active)
                ghost.Drag.mimeData = drag.dragData();
            ghost.Drag.active = area.drag.active;
        }
    }
}
