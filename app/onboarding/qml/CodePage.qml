// The emailed-code page: the dot field at 60 %, the form on its card, and
// the way back to the browser sign-in.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property OnboardingFlow flow
    // The form's state lives as long as the page.
    // QtObject: the file reads without the module's C++ types.
    readonly property QtObject form: SignInForm {
        context: page.flow.context
    }

    function returnPressed() {
        page.form.submit();
    }

    DotFieldItem {
        anchors.fill: parent
        context: page.flow.context
        strength: 0.6
        accent: OV.accent
    }

    Column {
        anchors.centerIn: parent
        spacing: 16

        Item {
            width: form.width
            height: form.height
            Shadow {
                target: form
                opacity: 0.12
                radius: 24
                offsetY: 10
            }
            SignInView {
                id: form
                form: page.form
                height: implicitHeight
                radius: 18
                border.width: 1
                border.color: OV.alpha(OV.primary, 0.08)
            }
        }
        PlainButton {
            objectName: "backToBrowser"
            anchors.horizontalCenter: parent.horizontalCenter
            text: OV.text("Back to sign in with browser")
            onClicked: page.flow.backToBrowser()
        }
    }
}
