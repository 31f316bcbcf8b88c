// The last page: what the application is allowed, re-read each second
// while shown, each row with its step, and the launcher shortcut. The
// flow's bottom bar carries "Open Ostravane".
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property OnboardingFlow flow
    // QtObject: the file reads without the module's C++ types.
    readonly property QtObject model: PermissionsModel {
        context: page.flow.context
    }

    // Return is the bottom bar's "Open Ostravane".
    function returnPressed() {
    }

    Component.onCompleted: page.model.shown()
    Component.onDestruction: page.model.hidden()

    // The reads end as the page starts to go, not when its slide is over.
    Connections {
        target: page.flow
        function onPageChanged() {
            page.model.hidden();
        }
    }

    Item {
        anchors.fill: parent
        anchors.bottomMargin: 70

        Row {
            anchors.centerIn: parent
            spacing: 60

            Column {
                width: 330
                anchors.verticalCenter: parent.verticalCenter
                spacing: 14
                Text {
                    objectName: "permissionsHeading"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: OV.text("Get the full experience")
                    font.pointSize: 40
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.8
                    color: OV.primary
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: OV.text("Allow these so every part of Ostravane works. You can change them later in Settings.")
                    font.pointSize: 17
                    color: OV.secondary
                }
            }

            Column {
                width: 470
                anchors.verticalCenter: parent.verticalCenter
                spacing: 26

                Repeater {
                    model: page.model.rows
                    Item {
                        id: row
                        required property string key
                        required property string title
                        required property string detail
                        required property bool done
                        required property string doneTitle
                        required property string actionTitle
                        required property bool actionShown

                        objectName: "permission_" + row.key
                        width: 470
                        height: Math.max(texts.implicitHeight, chip.implicitHeight)

                        Column {
                            id: texts
                            anchors.left: parent.left
                            anchors.right: chip.left
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            Text {
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: row.title
                                font.pointSize: 15
                                font.weight: Font.Medium
                                color: OV.primary
                            }
                            Text {
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: row.detail
                                font.pointSize: 13
                                color: OV.secondary
                            }
                        }

                        StatusChip {
                            id: chip
                            objectName: "chip"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: implicitWidth
                            // A button with no target here is hidden; the
                            // done state still shows.
                            visible: row.done || row.actionShown
                            done: row.done
                            doneTitle: row.doneTitle
                            actionTitle: row.actionTitle
                            action: () => page.model.press(row.key)
                            Behavior on width  {
                                NumberAnimation {
                                    duration: 200
                                    easing.type: Easing.OutCubic
                                }
                            }
                        }
                    }
                }

                Item {
                    objectName: "permission_shortcut"
                    width: 470
                    height: Math.max(shortcutTexts.implicitHeight, picker.implicitHeight)

                    Column {
                        id: shortcutTexts
                        anchors.left: parent.left
                        anchors.right: picker.left
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Text {
                            width: parent.width
                            text: OV.text("Launcher shortcut")
                            font.pointSize: 15
                            font.weight: Font.Medium
                            color: OV.primary
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: OV.text("Search and commands from anywhere.")
                            font.pointSize: 13
                            color: OV.secondary
                        }
                    }

                    ShortcutPicker {
                        id: picker
                        objectName: "shortcutPicker"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        titles: page.model.hotKey ? page.model.hotKey.labels : []
                        current: page.model.hotKey ? page.model.hotKey.selected : -1
                        onChosen: index => page.model.hotKey.pick(index)
                    }
                }
            }
        }
    }
}
