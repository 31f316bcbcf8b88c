// The AI Apps pane: the Ask chat, the person's own keys, the agents on this
// computer, the outside AI tools and the other connected apps, the address
// to set up by hand, and the error line. Every rule is the model's; the
// rows are its list models. The settings window gives `settings`; a host
// of its own may hand a view model in through `view`.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.AIApps 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property QtObject settings
    property AIAppsPaneView view: ownView

    AIAppsPaneView {
        id: ownView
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
                width: parent.width
                header: "Ask Ostravane"
                footer: "Ostravane has no AI allowance of its own: the chat answers with your own API key, or with Claude Code or Codex signed in on this Mac. Whichever answers can only look: it searches your spaces and reads names, tags, notes, transcripts, text files, versions, activity and members through a read-only key that lasts an hour, for all your spaces or the one you pick in the chat. It can't change, add, share or delete anything, and nothing is downloaded to this Mac."
                SettingRow {
                    width: parent.width
                    title: "Ask Ostravane"
                    detail: "Chat about your files. Pick the model in the chat; chats stay on this Mac."
                    OutlinePill {
                        objectName: "openAsk"
                        text: OV.text("Open Ask Ostravane")
                        onClicked: pane.view.openAsk()
                    }
                }
            }

            SettingsSection {
                objectName: "keysSection"
                width: parent.width
                header: "Your Own Keys"
                footer: "Your provider bills you for what the chat uses. Keys stay in this Mac's Keychain and are never sent to the Ostravane server."
                Repeater {
                    model: pane.view.keyRows
                    delegate: Item {
                        id: keyRow
                        required property string provider
                        required property string title
                        required property bool saved
                        required property bool editing
                        required property string placeholder
                        objectName: "keyRow"
                        width: parent ? parent.width : 0
                        implicitHeight: keyRow.editing ? keyEdit.implicitHeight : keyShown.implicitHeight
                        height: implicitHeight

                        SettingRow {
                            id: keyShown
                            visible: !keyRow.editing
                            width: parent.width
                            title: keyRow.title
                            detail: keyRow.saved ? "Saved" : ""
                            OutlinePill {
                                objectName: keyRow.saved ? "removeKey" : "addKey"
                                destructive: keyRow.saved
                                text: OV.text(keyRow.saved ? "Remove" : "Add Key")
                                onClicked: keyRow.saved ? pane.view.removeKey(keyRow.provider) : pane.view.addKey(keyRow.provider)
                            }
                        }
                        RowLayout {
                            id: keyEdit
                            visible: keyRow.editing
                            width: parent.width
                            spacing: 8
                            Text {
                                text: OV.text(keyRow.title)
                                font.pointSize: 13
                                color: OV.primary
                            }
                            SecureField {
                                id: keyField
                                objectName: "keyField"
                                Layout.fillWidth: true
                                placeholderText: keyRow.placeholder
                                text: pane.view.draftKey
                                focus: keyRow.editing
                                onTextEdited: pane.view.draftKey = text
                                onAccepted: pane.view.saveKey()
                            }
                            OutlinePill {
                                objectName: "saveKey"
                                text: OV.text("Save")
                                enabled: pane.view.draftKey.length > 0
                                opacity: enabled ? 1 : 0.45
                                onClicked: pane.view.saveKey()
                            }
                            OutlinePill {
                                objectName: "cancelKey"
                                text: OV.text("Cancel")
                                onClicked: pane.view.cancelKey()
                            }
                        }
                    }
                }
                Repeater {
                    model: pane.view.modelRows
                    delegate: SettingRow {
                        id: modelRow
                        required property string provider
                        required property string name
                        required property string choice
                        objectName: "modelRow"
                        width: parent ? parent.width : 0
                        title: modelRow.name
                        FieldStyle {
                            objectName: "modelField"
                            width: 200
                            horizontalAlignment: TextInput.AlignRight
                            text: modelRow.choice
                            onTextEdited: pane.view.setModelChoice(modelRow.provider, text)
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "agentsSection"
                width: parent.width
                header: "Chat with Agents on This Mac"
                footer: "When installed, they show up in the chat's model menu. They run with your own sign-in (Sign In opens Terminal and the browser) but without your own settings, plugins or MCP servers."
                Repeater {
                    model: pane.view.agentRows
                    delegate: SettingRow {
                        id: agentRow
                        required property string kind
                        required property string name
                        required property string status
                        required property string path
                        objectName: "agentRow"
                        width: parent ? parent.width : 0
                        title: agentRow.name
                        Text {
                            objectName: "agentNotInstalled"
                            visible: agentRow.status === "notInstalled"
                            text: OV.text("Not installed")
                            font.pointSize: 13
                            color: OV.secondary
                        }
                        Row {
                            id: agentState
                            visible: agentRow.status !== "notInstalled"
                            spacing: 8
                            HoverHandler {
                                id: agentHover
                            }
                            Tip {
                                shown: agentHover.hovered
                                text: agentRow.path
                            }
                            Symbol {
                                visible: agentRow.status === "signedIn"
                                anchors.verticalCenter: parent.verticalCenter
                                name: "checkmark.circle.fill"
                                size: 14
                                tint: OV.success
                            }
                            Text {
                                objectName: "agentState"
                                visible: agentRow.status === "signedIn" || agentRow.status === "notSignedIn"
                                anchors.verticalCenter: parent.verticalCenter
                                text: OV.text(agentRow.status === "signedIn" ? "Signed In" : "Not signed in")
                                font.pointSize: 13
                                color: agentRow.status === "signedIn" ? OV.success : OV.secondary
                            }
                            OutlinePill {
                                objectName: "agentSignIn"
                                visible: agentRow.status === "notSignedIn" || agentRow.status === "signIn"
                                text: OV.text("Sign In…")
                                onClicked: pane.view.signIn(agentRow.kind)
                            }
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "toolsSection"
                width: parent.width
                header: "Your AI Apps"
                Repeater {
                    model: pane.view.toolRows
                    delegate: RowLayout {
                        id: toolRow
                        required property string tool
                        required property string title
                        required property string detail
                        required property string control
                        required property string tokenId
                        required property string icon
                        objectName: "toolRow"
                        width: parent ? parent.width : 0
                        spacing: 12
                        ToolIcon {
                            Layout.alignment: Qt.AlignVCenter
                            Layout.topMargin: 2
                            Layout.bottomMargin: 2
                            tool: toolRow.tool
                            icon: toolRow.icon
                        }
                        SettingLabel {
                            objectName: "toolLabel"
                            Layout.fillWidth: true
                            title: toolRow.title
                            detail: toolRow.detail
                        }
                        Spinner {
                            objectName: "toolSpinner"
                            visible: toolRow.control === "spinner"
                            running: visible
                        }
                        OutlinePill {
                            objectName: "toolButton"
                            visible: toolRow.control !== "spinner"
                            enabled: toolRow.control !== "connectDisabled"
                            opacity: enabled ? 1 : 0.45
                            text: OV.text(toolRow.control === "disconnect" ? "Disconnect" : toolRow.control === "download" ? "Download" : toolRow.control === "addAgain" ? "Add Again" : "Connect")
                            onClicked: {
                                if (toolRow.control === "disconnect")
                                    pane.view.disconnect(toolRow.tokenId);
                                else if (toolRow.control === "download")
                                    pane.view.download(toolRow.tool);
                                else
                                    pane.view.connectTool(toolRow.tool);
                            }
                        }
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 6
                Text {
                    width: parent.width
                    text: OV.text("Connect the apps you already use too: they find, read, organize and share your files through MCP, as you. You choose what each may do in the browser.")
                    font.pointSize: 11
                    color: OV.secondary
                    wrapMode: Text.Wrap
                }
                LinkButton {
                    objectName: "guide"
                    text: OV.text("How to use Ostravane with AI apps")
                    onClicked: pane.view.openGuide()
                }
            }

            SettingsSection {
                objectName: "otherSection"
                visible: pane.view.otherRows.count > 0
                width: parent.width
                header: "Other Apps"
                Repeater {
                    model: pane.view.otherRows
                    delegate: RowLayout {
                        id: otherRow
                        required property string tokenId
                        required property string name
                        required property string summary
                        objectName: "otherRow"
                        width: parent ? parent.width : 0
                        spacing: 12
                        Item {
                            implicitWidth: 28
                            implicitHeight: 28
                            Symbol {
                                anchors.centerIn: parent
                                name: "app.connected.to.app.below.fill"
                                size: 15
                                tint: OV.secondary
                            }
                        }
                        SettingLabel {
                            Layout.fillWidth: true
                            title: otherRow.name
                            detail: otherRow.summary
                        }
                        OutlinePill {
                            objectName: "otherDisconnect"
                            text: OV.text("Disconnect")
                            onClicked: pane.view.disconnect(otherRow.tokenId)
                        }
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "Set Up by Hand"
                SettingRow {
                    width: parent.width
                    title: "MCP Server Address"
                    detail: pane.view.mcpAddress
                    help: "For any other app that supports remote MCP servers over HTTP. It opens Ostravane in the browser to sign in the first time."
                    OutlinePill {
                        objectName: "copyAddress"
                        text: OV.text(pane.view.copied ? "Copied" : "Copy")
                        onClicked: pane.view.copyAddress()
                    }
                }
            }

            Text {
                objectName: "errorLine"
                visible: pane.view.error.length > 0
                width: parent.width
                text: pane.view.error
                font.pointSize: 12
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }
}
