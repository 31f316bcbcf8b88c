// The form that makes a share link: what the link allows (uploads into a
// folder, review comments, watch only), its password, the link just made
// with Copy, the error line and Create Link (also Return).
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

Column {
    id: view

    required property ShareFormModel form

    component ToggleRow: Item {
        id: toggle

        property string text: ""
        property string help: ""
        property bool on: false
        signal toggled(bool on)

        width: parent ? parent.width : 0
        implicitHeight: Math.max(toggleSwitch.implicitHeight, labels.implicitHeight)
        height: implicitHeight
        opacity: enabled ? 1 : 0.45

        Column {
            id: labels
            width: toggle.width - toggleSwitch.width - 12
            spacing: 2
            Text {
                width: parent.width
                text: toggle.text
                font.pointSize: 13
                color: OV.primary
                wrapMode: Text.Wrap
            }
            Text {
                visible: toggle.help.length > 0
                width: parent.width
                text: toggle.help
                font.pointSize: 11
                color: OV.secondary
                wrapMode: Text.Wrap
            }
        }
        SwitchStyle {
            id: toggleSwitch
            objectName: "switch"
            anchors.right: parent.right
            anchors.top: parent.top
            checked: toggle.on
            onClicked: {
                toggle.toggled(checked);
                // The model decides; the switch shows what it kept.
                checked = Qt.binding(() => toggle.on);
            }
        }
    }

    width: Math.max(420, implicitWidth)
    spacing: 18
    focus: true
    Keys.onReturnPressed: view.form.create()
    Keys.onEnterPressed: view.form.create()

    FormSection {
        width: view.width

        ToggleRow {
            objectName: "uploadToggle"
            visible: view.form.isFolder
            enabled: view.form.uploadEnabled
            text: OV.text("Let people upload into this folder")
            on: view.form.allowUpload
            onToggled: on => view.form.allowUpload = on
        }
        ToggleRow {
            objectName: "reviewToggle"
            enabled: view.form.reviewEnabled
            text: OV.text("Review link: people can leave comments, at moments of a video")
            on: view.form.review
            onToggled: on => view.form.review = on
        }
        ToggleRow {
            objectName: "watchOnlyToggle"
            text: OV.text("Watch only: people can preview and play, not download")
            help: OV.text("Videos play their streaming proxy; there is no download button, and files a browser can't show are not served.")
            on: view.form.watchOnly
            onToggled: on => view.form.watchOnly = on
        }
        SecureField {
            objectName: "passwordField"
            width: parent.width
            placeholderText: OV.text("Password (optional)")
            text: view.form.password
            onTextEdited: view.form.password = text
            onAccepted: view.form.create()
        }
        Item {
            objectName: "linkRow"
            visible: view.form.hasLink
            width: parent.width
            height: Math.max(urlText.implicitHeight, copyButton.implicitHeight)
            Text {
                id: urlText
                objectName: "linkUrl"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - copyButton.width - 12
                text: view.form.url
                font.pointSize: 13
                color: OV.primary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            OutlinePill {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 28
                text: OV.text("Copy")
                onClicked: view.form.copy()
            }
        }
        Text {
            visible: view.form.hasLink
            width: parent.width
            text: OV.text("Copied to the clipboard.")
            font.pointSize: 11
            color: OV.secondary
        }
        Text {
            objectName: "errorText"
            visible: view.form.error.length > 0
            width: parent.width
            text: view.form.error
            font.pointSize: 12
            color: OV.danger
            wrapMode: Text.Wrap
        }
        Item {
            width: parent.width
            height: createButton.implicitHeight
            Pill {
                id: createButton
                objectName: "createButton"
                anchors.right: parent.right
                text: OV.text("Create Link")
                key: "\u21a9"
                onClicked: view.form.create()
            }
        }
    }
}
