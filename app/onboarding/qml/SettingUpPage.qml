// The setting-up page, always dark: the gradient, the growing rings, the
// three steps with their bar, and the help once the folder is slow to
// turn up.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property OnboardingFlow flow
    // QtObject: the file reads without the module's C++ types.
    readonly property QtObject model: SettingUpModel {
        context: page.flow.context
        onNext: page.flow.settingUpDone()
    }

    function returnPressed() {
    }

    Component.onCompleted: page.model.shown()
    Component.onDestruction: page.model.hidden()

    // The wait ends as the page starts to go, not when its slide is over.
    Connections {
        target: page.flow
        function onPageChanged() {
            if (page.flow.page !== 2)
                page.model.hidden();
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Qt.rgba(0.03, 0.05, 0.12, 1)
            }
            GradientStop {
                position: 1
                color: Qt.rgba(0.02, 0.02, 0.04, 1)
            }
        }
    }

    RingsItem {
        anchors.fill: parent
        context: page.flow.context
        accent: OV.accent
    }

    Column {
        anchors.centerIn: parent
        spacing: 14

        // The brand mark on the dark page.
        BrandMark {
            size: 46
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item {
            width: 1
            height: 10 - parent.spacing
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: OV.text("Your space is taking shape")
            font.pointSize: 30
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: OV.text("Preparing your workspace…")
            font.pointSize: 15
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Item {
            width: 220
            height: 6 + 24
            anchors.horizontalCenter: parent.horizontalCenter
            Rectangle {
                objectName: "setUpBar"
                y: 12
                width: 220
                height: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.15)
                Rectangle {
                    width: parent.width * page.model.doneCount / 3
                    height: parent.height
                    radius: 3
                    color: "white"
                }
            }
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: page.model.steps
                Row {
                    required property var modelData
                    spacing: 8
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: parent.modelData.done ? "checkmark.circle.fill" : "circle.dotted"
                        size: 14
                        tint: parent.modelData.done ? OV.accent : Qt.rgba(1, 1, 1, 0.5)
                    }
                    Text {
                        objectName: "stepLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.label
                        font.pointSize: 14
                        color: Qt.rgba(1, 1, 1, parent.modelData.done ? 0.9 : 0.6)
                    }
                }
            }
        }
        Column {
            objectName: "setUpHelp"
            visible: page.model.showHelp
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 14 - parent.spacing
            spacing: 10
            Text {
                width: 440
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: OV.text("If Ostravane doesn't appear in Finder, macOS may need your OK in System Settings → General → Login Items & Extensions → File Providers.")
                font.pointSize: 12
                color: Qt.rgba(1, 1, 1, 0.6)
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                DarkButton {
                    visible: page.model.canOpenSettings
                    height: 34
                    text: OV.text("Open System Settings")
                    onClicked: page.model.openExtensionSettings()
                }
                DarkButton {
                    objectName: "setUpContinue"
                    filled: true
                    height: 34
                    text: OV.text("Continue")
                    onClicked: page.model.continueNow()
                }
            }
        }
    }
}
