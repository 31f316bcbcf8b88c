// The Account pane: the identity, the first plans and the way to the
// billing page, and Sign Out; "Sign In…" when nobody is signed in.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    AccountPaneModel {
        id: account
        settings: pane.settings
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true

        Column {
            id: content
            x: 24
            y: 24
            width: pane.width - 48
            spacing: 18

            SettingsSection {
                objectName: "notSignedIn"
                width: parent.width
                visible: !account.signedIn
                SettingRow {
                    width: parent.width
                    title: "Not Signed In"
                    detail: "Sign in to bring your spaces to Finder."
                    OutlinePill {
                        objectName: "signIn"
                        text: OV.text("Sign In…")
                        onClicked: account.signIn()
                    }
                }
            }

            Column {
                objectName: "identity"
                visible: account.signedIn
                width: parent.width
                topPadding: 8
                spacing: 8
                Avatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: account.email
                    size: 68
                }
                TextEdit {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: account.email
                    readOnly: true
                    selectByMouse: true
                    font.pointSize: 17
                    font.weight: Font.Medium
                    color: OV.primary
                }
                Text {
                    objectName: "identityLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: account.identityLine
                    font.pointSize: 13
                    color: OV.secondary
                }
            }

            SettingsSection {
                objectName: "subscription"
                width: parent.width
                visible: account.signedIn
                header: "Subscription"
                Repeater {
                    model: account.planRows
                    delegate: MouseArea {
                        id: planRow
                        required property string title
                        required property string line
                        required property string storage
                        objectName: "accountPlanRow"
                        width: parent ? parent.width : 0
                        height: face.implicitHeight + 4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: account.openPlan()
                        SpacePlanRow {
                            id: face
                            anchors.fill: parent
                            title: planRow.title
                            line: planRow.line
                            storage: planRow.storage
                        }
                    }
                }
                LinkButton {
                    objectName: "allSpaces"
                    visible: account.allSpacesText.length > 0
                    text: account.allSpacesText
                    onClicked: account.openPlan()
                }
                LinkRow {
                    objectName: "managePlans"
                    width: parent.width
                    title: "Manage Plans"
                    detail: "Each space has its own plan. Upgrade and view invoices on the web."
                    external: true
                    onClicked: account.managePlans()
                }
            }

            SettingsSection {
                width: parent.width
                visible: account.signedIn
                header: "Account"
                MouseArea {
                    objectName: "signOut"
                    width: signOutText.implicitWidth
                    height: signOutText.implicitHeight + 4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: account.signOut()
                    Text {
                        id: signOutText
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("Sign Out")
                        font.pointSize: 13
                        color: OV.danger
                    }
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "signOutConfirm"
        shown: account.confirmingSignOut
        title: OV.text("Sign Out?")
        message: account.confirmMessage
        action: OV.text("Sign Out")
        destructive: true
        onAccepted: account.confirmSignOut()
        onRejected: account.cancelSignOut()
    }
}
