// The tour's second page: the launcher over a warm backdrop, with the
// person's own shortcut in its search bar.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

TourPage {
    id: page

    required property TourModel tour

    title: "Find anything in a keystroke"
    subtitle: "Names, tags and what's said in your videos, across every space"
    contentWidth: 800
    contentHeight: 390

    Item {
        width: 800
        height: 390
        Shadow {
            target: backdrop
            opacity: 0.14
            radius: 30
            offsetY: 14
        }
        Rectangle {
            id: backdrop
            anchors.fill: parent
            radius: 16
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: Qt.rgba(0.93, 0.72, 0.50, 1)
                }
                GradientStop {
                    position: 1
                    color: Qt.rgba(0.55, 0.32, 0.24, 1)
                }
            }
        }

        Column {
            anchors.centerIn: parent
            width: 520
            spacing: 10

            Panel {
                width: parent.width
                height: 50
                radius: 18
                Row {
                    x: 18
                    width: parent.width - 36
                    height: parent.height
                    spacing: 10
                    BrandMark {
                        size: 18
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: OV.text("drone shots")
                        font.pointSize: 17
                        color: OV.primary
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 1.5
                        height: 20
                        color: OV.primary
                    }
                }
                Text {
                    objectName: "shortcutLabel"
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.tour.shortcutLabel
                    font.pointSize: 11
                    font.weight: Font.Medium
                    color: OV.secondary
                }
            }

            Panel {
                width: parent.width
                height: results.implicitHeight + 16
                radius: 18
                Column {
                    id: results
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 2
                    Repeater {
                        model: page.tour.results
                        Rectangle {
                            objectName: "resultRow"
                            required property var modelData
                            width: results.width
                            height: 44
                            radius: 10
                            color: modelData.selected ? OV.alpha(OV.primary, 0.07) : "transparent"
                            Row {
                                x: 12
                                width: parent.width - 24
                                height: parent.height
                                spacing: 12
                                Item {
                                    width: 28
                                    height: parent.height
                                    Symbol {
                                        objectName: "resultIcon"
                                        anchors.centerIn: parent
                                        name: parent.parent.parent.modelData.symbol
                                        size: 18
                                        tint: parent.parent.parent.modelData.blue ? parent.parent.parent.modelData.color : OV.secondary
                                    }
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 1
                                    Text {
                                        text: parent.parent.parent.modelData.name
                                        font.pointSize: 13
                                        font.weight: Font.Medium
                                        color: OV.primary
                                    }
                                    Text {
                                        text: parent.parent.parent.modelData.location
                                        font.pointSize: 11
                                        color: OV.secondary
                                    }
                                }
                            }
                            Text {
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: parent.modelData.kind
                                font.pointSize: 11
                                color: OV.secondary
                            }
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        rightPadding: 12
                        topPadding: 6
                        spacing: 12
                        ActionHint {
                            title: "Show in Finder"
                            key: "\u21a9"
                        }
                        ActionHint {
                            title: "Actions"
                            key: "\u21e5"
                        }
                    }
                }
            }
        }
    }
}
