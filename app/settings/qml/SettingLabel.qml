// A setting's name with an optional explanation under it, both localised.
import QtQuick
import Ostravane.Design 1.0

Column {
    id: label

    property string title: ""
    property string detail: ""

    spacing: 2

    Text {
        width: label.width > 0 ? label.width : implicitWidth
        text: OV.text(label.title)
        font.pointSize: 13
        color: OV.primary
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "settingDetail"
        visible: label.detail.length > 0
        width: label.width > 0 ? label.width : implicitWidth
        text: OV.text(label.detail)
        font.pointSize: 11
        color: OV.secondary
        wrapMode: Text.Wrap
    }
}
