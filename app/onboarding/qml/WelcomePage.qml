// The browser sign-in page: the dot field, the greeting, the state of the
// browser sign-in (idle, waiting, failed) and the bottom bar with the
// terms and "Sign In".
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property OnboardingFlow flow
    readonly property string phase: flow.signInPhase
    readonly property bool waiting: phase === "waiting"

    // Return starts the browser sign-in through "Sign In", which is gone
    // while waiting.
    function returnPressed() {
        if (!page.waiting)
            page.flow.startBrowserSignIn();
    }

    DotFieldItem {
        anchors.fill: parent
        context: page.flow.context
        strength: 1
        accent: OV.accent
    }

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -30
        width: parent.width - 80

        BrandMark {
            size: 44
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item {
            width: 1
            height: 28
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: OV.text("Welcome to Ostravane")
            font.pointSize: 52
            font.weight: Font.DemiBold
            font.letterSpacing: -1.2
            color: OV.primary
        }
        Item {
            width: 1
            height: 2
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: OV.text("Your team's files, everywhere at once")
            font.pointSize: 40
            font.weight: Font.Medium
            font.letterSpacing: -1
            color: OV.secondary
        }
        Item {
            width: 1
            height: 36
        }

        // The state area.
        Column {
            objectName: "idleArea"
            visible: page.phase === "idle"
            spacing: 14
            anchors.horizontalCenter: parent.horizontalCenter
            OutlinePill {
                objectName: "signInWithBrowser"
                height: 40
                key: "\u21a9"
                text: OV.text("Sign In with Browser")
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.flow.startBrowserSignIn()
            }
            PlainButton {
                objectName: "useEmailedCode"
                text: OV.text("Use an emailed code instead")
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.flow.useCode()
            }
        }
        Column {
            objectName: "waitingArea"
            visible: page.waiting
            spacing: 14
            anchors.horizontalCenter: parent.horizontalCenter
            Row {
                spacing: 10
                anchors.horizontalCenter: parent.horizontalCenter
                Spinner {
                    running: page.waiting
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: OV.text("Finish signing in in your browser")
                    font.pointSize: 15
                    font.weight: Font.Medium
                    color: OV.primary
                }
            }
            Row {
                spacing: 18
                anchors.horizontalCenter: parent.horizontalCenter
                PlainButton {
                    objectName: "openBrowserAgain"
                    weight: Font.Medium
                    text: OV.text("Open Browser Again")
                    onClicked: page.flow.reopenBrowserSignIn()
                }
                PlainButton {
                    objectName: "useCodeInstead"
                    weight: Font.Medium
                    text: OV.text("Use a code instead")
                    onClicked: page.flow.cancelAndUseCode()
                }
                PlainButton {
                    objectName: "cancel"
                    weight: Font.Medium
                    text: OV.text("Cancel")
                    onClicked: page.flow.cancelBrowserSignIn()
                }
            }
        }
        Column {
            objectName: "failedArea"
            visible: page.phase === "failed"
            spacing: 12
            anchors.horizontalCenter: parent.horizontalCenter
            ErrorLine {
                anchors.horizontalCenter: parent.horizontalCenter
                labelSize: 13
                maxWidth: 560
                text: page.phase === "failed" ? page.flow.signInDetail : ""
            }
            OutlinePill {
                objectName: "tryAgain"
                height: 36
                text: OV.text("Try Again")
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.flow.startBrowserSignIn()
            }
            PlainButton {
                objectName: "useEmailedCode"
                text: OV.text("Use an emailed code instead")
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.flow.useCode()
            }
        }
    }

    // The bottom bar.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.bottomMargin: 26
        height: Math.max(terms.height, 48)

        Column {
            id: terms
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            spacing: 2
            Text {
                text: OV.text("By continuing you agree to our")
                font.pointSize: 12
                color: OV.secondary
            }
            Row {
                spacing: 4
                PlainButton {
                    objectName: "terms"
                    text: OV.text("Terms")
                    underline: true
                    onClicked: page.flow.openTerms()
                }
                Text {
                    text: OV.text("and")
                    font.pointSize: 12
                    color: OV.secondary
                }
                PlainButton {
                    objectName: "privacy"
                    text: OV.text("Privacy Policy")
                    underline: true
                    onClicked: page.flow.openPrivacy()
                }
            }
        }
        Pill {
            objectName: "signIn"
            visible: !page.waiting
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 48
            key: "\u21a9"
            text: OV.text("Sign In")
            onClicked: page.flow.startBrowserSignIn()
        }
    }
}
