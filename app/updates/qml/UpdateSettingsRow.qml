// The settings' version row: "Version 1.2.3" with the button that checks
// now or updates to the release on offer, and "You have the newest
// version." under it once a check found nothing newer.
import QtQuick
import QtQuick.Layouts
import Ostravane.Design 1.0

ColumnLayout {
    id: row

    // The row's model (UpdateSettingsRowModel).
    property var model: null

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            objectName: "versionText"
            Layout.fillWidth: true
            text: row.model ? row.model.versionText : ""
            font.pointSize: 13
            color: OV.primary
            elide: Text.ElideRight
        }
        OutlinePill {
            objectName: "updateButton"
            text: row.model ? row.model.buttonTitle : ""
            enabled: row.model !== null && row.model.buttonEnabled
            opacity: enabled ? 1 : 0.5
            onClicked: row.model.press()
        }
    }
    Text {
        objectName: "newestVersion"
        visible: row.model !== null && row.model.newestShown
        Layout.fillWidth: true
        text: OV.text("You have the newest version.")
        font.pointSize: 11
        color: OV.secondary
        wrapMode: Text.Wrap
    }
}
