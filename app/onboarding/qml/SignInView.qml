// The emailed-code form: the address, then the code and the name, the
// error line, the submit button, the links and the optional server field,
// 380 points wide on the window's background.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Rectangle {
    id: view

    required property SignInForm form
    readonly property bool codeStep: form.codeSent

    width: 380
    implicitHeight: column.implicitHeight + 28 + 24
    color: OV.surface

    Component.onCompleted: view.form.shown()

    Column {
        id: column
        x: 32
        y: 28
        width: parent.width - 64

        BrandMark {
            size: 36
        }
        Item {
            width: 1
            height: 16
        }
        Text {
            objectName: "formTitle"
            text: OV.text(view.codeStep ? "Check your email" : "Sign in to Ostravane")
            font.pointSize: 20
            font.weight: Font.DemiBold
            color: OV.primary
        }
        Item {
            width: 1
            height: 4
        }
        Text {
            objectName: "formSubtitle"
            width: parent.width
            wrapMode: Text.Wrap
            text: view.form.subtitle
            font.pointSize: 13
            color: OV.secondary
        }
        Item {
            width: 1
            height: 20
        }

        // The form.
        Column {
            width: parent.width
            spacing: 10

            FieldStyle {
                id: emailField
                objectName: "emailField"
                visible: !view.codeStep
                width: parent.width
                height: 36
                placeholderText: "you@studio.example"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: view.form.email
                focus: view.form.focus === "email"
                onTextEdited: view.form.email = text
                onAccepted: view.form.submit()
            }
            FieldStyle {
                id: codeField
                objectName: "codeField"
                visible: view.codeStep
                width: parent.width
                height: 40
                placeholderText: OV.text("6-digit code")
                font.pointSize: 18
                font.weight: Font.Medium
                font.family: "monospace"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: view.form.code
                focus: view.form.focus === "code"
                onTextEdited: view.form.codeChanged(text)
                onAccepted: view.form.submit()
            }
            FieldStyle {
                objectName: "nameField"
                visible: view.codeStep
                width: parent.width
                height: 32
                placeholderText: OV.text("Your name (first sign-in only)")
                text: view.form.name
                onTextEdited: view.form.name = text
                onAccepted: view.form.submit()
            }
            ErrorLine {
                visible: view.form.errorText.length > 0
                maxWidth: parent.width
                text: view.form.errorText
            }
            Item {
                width: 1
                height: 4 - parent.spacing
            }
            Filled {
                id: submitButton
                objectName: "submit"
                width: parent.width
                height: 36
                color: OV.accent
                enabled: view.form.canSubmit
                text: OV.text(view.codeStep ? "Sign In" : "Email Me a Code")
                onClicked: view.form.submit()
                Spinner {
                    objectName: "submitSpinner"
                    running: view.form.busy
                    small: true
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.horizontalCenter
                    anchors.rightMargin: submitButton.contentItem.implicitWidth / 2 + 6
                }
            }
        }
        Item {
            width: 1
            height: 14
        }

        // The links.
        Row {
            visible: view.codeStep
            spacing: 6
            PlainButton {
                objectName: "useAnotherEmail"
                text: OV.text("Use another email")
                onClicked: view.form.useAnotherEmail()
            }
            Text {
                text: "\u00b7"
                font.pointSize: 12
                color: OV.alpha(OV.primary, 0.3)
            }
            PlainButton {
                objectName: "resend"
                enabled: !view.form.busy
                text: OV.text("Resend")
                onClicked: view.form.resend()
            }
        }
        PlainButton {
            id: serverToggle
            objectName: "serverToggle"
            visible: !view.codeStep
            implicitWidth: serverLabel.implicitWidth
            implicitHeight: serverLabel.implicitHeight
            contentItem: TrailingIconLabel {
                id: serverLabel
                title: OV.text("Server")
                icon: view.form.advanced ? "chevron.down" : "chevron.right"
            }
            onClicked: view.form.toggleServer()
        }

        // The server section.
        Column {
            id: serverSection
            objectName: "serverSection"
            width: parent.width
            spacing: 6
            visible: opacity > 0
            opacity: view.form.advanced && !view.codeStep ? 1 : 0
            height: opacity > 0 ? implicitHeight + 8 : 0
            topPadding: 8
            Behavior on opacity  {
                NumberAnimation {
                    duration: 180
                    easing.type: Easing.OutCubic
                }
            }
            FieldStyle {
                objectName: "serverField"
                width: parent.width
                height: 32
                placeholderText: "https://ostravane.example"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                text: view.form.server
                focus: view.form.focus === "server"
                onTextEdited: view.form.server = text
                onAccepted: view.form.applyServer()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: OV.text("Only change this if your team runs its own Ostravane server.")
                font.pointSize: 11
                color: OV.secondary
            }
        }
    }
}
