// The tour's third page: its heading beside six cards of what else comes
// with the product.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property TourModel tour

    Row {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -30
        spacing: 40

        Column {
            width: 320
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            Text {
                objectName: "tourTitle"
                width: parent.width
                wrapMode: Text.Wrap
                text: OV.text("More than a shared drive")
                font.pointSize: 40
                font.weight: Font.DemiBold
                font.letterSpacing: -0.8
                color: OV.primary
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: OV.text("Ostravane comes with what teams working on media need, out of the box.")
                font.pointSize: 17
                color: OV.secondary
            }
        }

        Grid {
            columns: 2
            columnSpacing: 14
            rowSpacing: 14
            Repeater {
                model: page.tour.cards
                Rectangle {
                    required property var modelData
                    width: 250
                    height: 150
                    radius: 16
                    color: OV.alpha(OV.primary, 0.035)
                    border.width: 1
                    border.color: OV.alpha(OV.primary, 0.06)
                    Column {
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 10
                        Rectangle {
                            width: 40
                            height: 40
                            radius: 10
                            color: OV.alpha(OV.accent, 0.1)
                            Symbol {
                                anchors.centerIn: parent
                                name: parent.parent.parent.modelData.symbol
                                size: 20
                                tint: OV.accent
                            }
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: parent.parent.modelData.title
                            font.pointSize: 14
                            font.weight: Font.DemiBold
                            color: OV.primary
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: parent.parent.modelData.detail
                            font.pointSize: 12
                            color: OV.secondary
                        }
                    }
                }
            }
        }
    }
}
