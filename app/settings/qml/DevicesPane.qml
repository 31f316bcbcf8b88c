// The Devices tab of the Advanced pane: the devices signed in to the
// account, each with its symbol, its name (this one marked) and when it
// was last seen, Sign Out on every other one, and the red error line.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0
import Ostravane.Settings 1.0

Item {
    id: pane

    property SettingsWindowModel settings

    DevicesPaneModel {
        id: devices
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
                header: "Signed-in devices"
                Repeater {
                    model: devices.rows
                    delegate: RowLayout {
                        id: deviceRow
                        required property string deviceId
                        required property string title
                        required property string detail
                        required property string symbol
                        required property bool canSignOut
                        objectName: "deviceRow"
                        width: parent ? parent.width : 0
                        spacing: 10
                        Item {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            Layout.alignment: Qt.AlignVCenter
                            Symbol {
                                objectName: "deviceSymbol"
                                anchors.centerIn: parent
                                name: deviceRow.symbol
                                size: 18
                                tint: OV.secondary
                            }
                        }
                        SettingLabel {
                            objectName: "deviceLabel"
                            Layout.fillWidth: true
                            title: deviceRow.title
                            detail: deviceRow.detail
                        }
                        Filled {
                            objectName: "signOutDevice"
                            visible: deviceRow.canSignOut
                            color: OV.danger
                            text: OV.text("Sign Out")
                            onClicked: devices.signOut(deviceRow.deviceId)
                        }
                    }
                }
            }

            Text {
                objectName: "devicesError"
                visible: devices.errorText.length > 0
                width: parent.width
                text: devices.errorText
                font.pointSize: 13
                color: OV.danger
                wrapMode: Text.Wrap
            }
        }
    }
}
