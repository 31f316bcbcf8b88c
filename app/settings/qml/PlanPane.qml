// The Plan & Storage pane: the Space picker, the plan's notice and its
// storage, and the ways to the billing and team pages.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    PlanPaneModel {
        id: plan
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
                objectName: "spacePicker"
                width: parent.width
                visible: plan.showPicker
                footer: "Each space has its own plan. Its storage and members count against it."
                SettingRow {
                    width: parent.width
                    title: "Space"
                    PickerButton {
                        objectName: "spaceChoices"
                        titles: plan.spaceNames
                        current: plan.currentIndex
                        onChosen: index => plan.choose(index)
                    }
                }
            }

            Text {
                objectName: "planEmpty"
                visible: plan.state === "empty"
                text: OV.text("Create a space to see its plan.")
                font.pointSize: 13
                color: OV.secondary
            }
            Text {
                objectName: "planError"
                visible: plan.state === "error"
                width: parent.width
                text: plan.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
            Item {
                visible: plan.state === "loading"
                width: parent.width
                height: 28
                Spinner {
                    objectName: "planSpinner"
                    anchors.centerIn: parent
                    running: plan.state === "loading"
                }
            }

            SettingsSection {
                objectName: "planNotice"
                width: parent.width
                visible: plan.state === "plan" && plan.hasNotice
                SettingRow {
                    width: parent.width
                    title: plan.noticeTitle
                    detail: plan.noticeDetail
                    OutlinePill {
                        objectName: "seePlans"
                        text: OV.text("See Plans")
                        onClicked: plan.openBilling()
                    }
                }
            }

            SettingsSection {
                objectName: "storageSection"
                width: parent.width
                visible: plan.state === "plan"
                header: "Storage"
                Column {
                    width: parent.width
                    topPadding: 4
                    bottomPadding: 4
                    spacing: 10
                    RowLayout {
                        width: parent.width
                        Text {
                            objectName: "usageText"
                            text: plan.usageText
                            font.pointSize: 13
                            color: OV.primary
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Text {
                            text: plan.planLine
                            font.pointSize: 12
                            color: OV.secondary
                            elide: Text.ElideRight
                        }
                    }
                    Rectangle {
                        objectName: "storageBar"
                        visible: plan.hasBar
                        width: parent.width
                        height: 6
                        radius: 3
                        color: OV.alpha(OV.primary, 0.1)
                        Rectangle {
                            objectName: "storageFill"
                            width: plan.barValue * parent.width
                            height: parent.height
                            radius: 3
                            color: plan.barOver ? OV.warning : OV.accent
                        }
                    }
                }
                ValueRow {
                    width: parent.width
                    title: "Plan Storage"
                    value: plan.planStorage
                }
                ValueRow {
                    width: parent.width
                    visible: plan.hasAvailable
                    title: "Available"
                    value: plan.available
                }
                ValueRow {
                    width: parent.width
                    title: "Largest File"
                    value: plan.largestFile
                }
            }

            SettingsSection {
                width: parent.width
                header: "Plan & Billing"
                footer: "Plans are managed on the web, for the space picked in the dashboard."
                LinkRow {
                    objectName: "choosePlan"
                    width: parent.width
                    title: "Choose a Plan"
                    external: true
                    onClicked: plan.openBilling()
                }
                LinkRow {
                    objectName: "membersLink"
                    width: parent.width
                    title: "Members"
                    external: true
                    onClicked: plan.openTeam()
                }
            }
        }
    }

    component ValueRow: RowLayout {
        id: valueRow
        property string title: ""
        property string value: ""
        Text {
            Layout.fillWidth: true
            text: OV.text(valueRow.title)
            font.pointSize: 13
            color: OV.primary
        }
        Text {
            text: valueRow.value
            font.pointSize: 13
            color: OV.secondary
        }
    }
}
