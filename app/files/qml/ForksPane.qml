// The Forks tab of the Spaces pane: the space picker, the space's forks
// with "Changes…" on each, a new fork from a name and an optional folder,
// the red error line, and the changes sheet. The settings window gives
// `settings`; a host of its own may give `app` alone.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Files 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property QtObject settings
    property QtObject app: settings ? settings.app : null

    ForksPaneModel {
        id: forks
        app: pane.app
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
                SettingRow {
                    width: parent.width
                    title: "Space"
                    PickerButton {
                        objectName: "spacePicker"
                        titles: forks.spaceNames
                        current: forks.spaceIndex
                        onChosen: index => forks.chooseSpace(index)
                    }
                }
            }

            SettingsSection {
                objectName: "forksSection"
                width: parent.width
                header: "Forks"
                Text {
                    objectName: "noForks"
                    visible: forks.showNoForks
                    text: OV.text("No forks of this space.")
                    font.pointSize: 13
                    color: OV.secondary
                }
                Repeater {
                    model: forks.forkRows
                    delegate: RowLayout {
                        id: forkRow
                        required property int index
                        required property string name
                        required property string place
                        objectName: "forkRow"
                        width: parent ? parent.width : 0
                        spacing: 10
                        Symbol {
                            Layout.alignment: Qt.AlignVCenter
                            name: "arrow.triangle.branch"
                            size: 16
                            tint: OV.secondary
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "forkName"
                                text: forkRow.name
                                font.pointSize: 13
                                color: OV.primary
                            }
                            Text {
                                objectName: "forkPlace"
                                text: forkRow.place
                                font.pointSize: 11
                                color: OV.secondary
                            }
                        }
                        OutlinePill {
                            objectName: "showChanges"
                            text: OV.text("Changes…")
                            onClicked: forks.showChanges(forkRow.index)
                        }
                    }
                }
            }

            SettingsSection {
                width: parent.width
                header: "New fork"
                FieldStyle {
                    objectName: "newForkName"
                    width: parent.width
                    placeholderText: OV.text("Name")
                    text: forks.newName
                    onTextEdited: forks.newName = text
                }
                FieldStyle {
                    objectName: "forkFolder"
                    width: parent.width
                    placeholderText: OV.text("Folder (optional, e.g. /Ep01)")
                    text: forks.folder
                    onTextEdited: forks.folder = text
                }
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: OV.text("A fork shares every file with the original without copying them. Try changes there, then apply the ones you keep.")
                        font.pointSize: 11
                        color: OV.secondary
                        wrapMode: Text.Wrap
                    }
                    Filled {
                        objectName: "createFork"
                        text: OV.text("Create Fork")
                        enabled: forks.canCreate
                        onClicked: forks.create()
                    }
                }
            }

            Text {
                objectName: "forksError"
                visible: forks.errorText.length > 0
                width: parent.width
                text: forks.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }

    ForkChangesSheet {
        objectName: "changesSheet"
        forks: forks
    }
}
