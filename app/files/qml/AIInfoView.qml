// The "AI Info" tab: the error line, the version line, the empty state with
// the command that records a sidecar, and one card per sidecar. Loads when
// shown.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

GroupedForm {
    id: view

    required property AIInfoModel info

    implicitWidth: 520
    implicitHeight: 420
    spacing: 14
    Component.onCompleted: view.info.appear()
    Component.onDestruction: {
        if (view.info)
            view.info.disappear();
    }

    Text {
        objectName: "errorText"
        visible: view.info.error.length > 0
        width: parent.width
        text: view.info.error
        font.pointSize: 12
        color: OV.danger
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "versionLabel"
        visible: view.info.versionLabel.length > 0
        width: parent.width
        text: view.info.versionLabel
        font.pointSize: 11
        color: OV.secondary
        wrapMode: Text.Wrap
    }
    Column {
        objectName: "emptyState"
        visible: view.info.showEmpty
        width: parent.width
        spacing: 6
        Text {
            width: parent.width
            text: view.info.emptyTitle
            font.pointSize: 13
            color: OV.secondary
            wrapMode: Text.Wrap
        }
        TextEdit {
            width: parent.width
            text: view.info.emptyHint
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pointSize: 11
            color: OV.secondary
            selectionColor: OV.alpha(OV.accent, 0.35)
            selectedTextColor: OV.primary
        }
    }
    Repeater {
        model: SidecarCardListModel {
            info: view.info
        }
        delegate: SidecarCard {
            required property var model
            objectName: "sidecarCard"
            width: view.width - 2 * view.padding
            title: model.title
            namespace: model.namespace
            fields: model.fields
        }
    }
}
