// The offline window: "Adding up…" while the estimate comes, then the
// choice of everything or the proxies with the times and the room, the
// outcome or the error, and Stop Keeping Offline beside Download (Return).
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Files 1.0

GroupedForm {
    id: view

    required property OfflineModel offline

    implicitWidth: 560
    implicitHeight: 420
    focus: true
    Keys.onReturnPressed: {
        if (view.offline.canDownload)
            view.offline.run(true);
    }
    Component.onCompleted: {
        // A window's model goes with its content.
        view.offline.adopt(view);
        view.offline.appear();
    }
    Component.onDestruction: {
        if (view.offline)
            view.offline.disappear();
    }

    Row {
        objectName: "addingUp"
        visible: view.offline.estimating
        spacing: 8
        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            small: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: view.offline.addingUp
            font.pointSize: 13
            color: OV.secondary
        }
    }
    FormSection {
        objectName: "choiceSection"
        visible: view.offline.hasEstimate
        width: parent.width
        header: OV.text("Download")

        RadioGroup {
            objectName: "choice"
            width: parent.width
            current: view.offline.proxies ? 1 : 0
            options: [{
                    "title": view.offline.originalsTitle,
                    "detail": view.offline.originalsDetail,
                    "enabled": true
                }, {
                    "title": view.offline.proxiesTitle,
                    "detail": view.offline.proxiesDetail,
                    "enabled": view.offline.proxiesEnabled
                }]
            onChosen: index => view.offline.proxies = index === 1
        }
        Column {
            width: parent.width
            spacing: 4
            Text {
                width: parent.width
                text: view.offline.speedLine
                font.pointSize: 11
                color: OV.secondary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "freeLine"
                visible: view.offline.freeLine.length > 0
                width: parent.width
                text: view.offline.freeLine
                font.pointSize: 11
                color: view.offline.short ? OV.danger : OV.secondary
            }
            Text {
                width: parent.width
                text: view.offline.keptLine
                font.pointSize: 11
                color: OV.secondary
                wrapMode: Text.Wrap
            }
        }
    }
    Text {
        objectName: "resultText"
        visible: view.offline.result.length > 0
        width: parent.width
        text: view.offline.result
        font.pointSize: 12
        color: OV.success
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "errorText"
        visible: view.offline.error.length > 0
        width: parent.width
        text: view.offline.error
        font.pointSize: 12
        color: OV.danger
        wrapMode: Text.Wrap
    }
    Item {
        width: parent.width
        height: download.implicitHeight
        OutlinePill {
            objectName: "stopButton"
            anchors.verticalCenter: parent.verticalCenter
            text: OV.text("Stop Keeping Offline")
            enabled: !view.offline.working
            opacity: enabled ? 1 : 0.45
            onClicked: view.offline.run(false)
        }
        Spinner {
            anchors.right: download.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            small: true
            running: view.offline.working
        }
        Pill {
            id: download
            objectName: "downloadButton"
            anchors.right: parent.right
            text: view.offline.downloadTitle
            key: "\u21a9"
            enabled: view.offline.canDownload
            onClicked: view.offline.run(true)
        }
    }
}
