// The tour's first page: a mock file manager showing the space's files,
// with the movie's info panel saying it takes no room on disk.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

TourPage {
    id: page

    required property TourModel tour

    title: "Files in Ostravane take up zero bytes on disk"
    subtitle: "Open and edit terabytes of files; only what you open comes down"
    contentWidth: 760
    contentHeight: 380

    MockFrame {
        frameWidth: 760
        frameHeight: 380

        Row {
            anchors.fill: parent

            // The places.
            Rectangle {
                width: 170
                height: parent.height
                color: OV.alpha(OV.primary, 0.03)
                Column {
                    x: 14
                    y: 14
                    spacing: 9
                    TrafficLights {
                    }
                    Item {
                        width: 1
                        height: 1
                    }
                    Text {
                        text: OV.text("Favorites")
                        font.pointSize: 10
                        font.weight: Font.DemiBold
                        color: OV.secondary
                    }
                    Repeater {
                        model: ["Recents", "Desktop", "Downloads"]
                        Row {
                            required property string modelData
                            spacing: 6
                            Symbol {
                                name: "folder"
                                size: 12
                                tint: OV.accent
                            }
                            Text {
                                text: OV.text(parent.modelData)
                                font.pointSize: 12
                                color: OV.primary
                            }
                        }
                    }
                    Text {
                        topPadding: 6
                        text: OV.text("Locations")
                        font.pointSize: 10
                        font.weight: Font.DemiBold
                        color: OV.secondary
                    }
                    Rectangle {
                        width: place.implicitWidth + 12
                        height: place.implicitHeight + 8
                        radius: 6
                        color: OV.alpha(OV.primary, 0.08)
                        Row {
                            id: place
                            x: 6
                            y: 4
                            spacing: 6
                            BrandMark {
                                size: 13
                            }
                            Text {
                                text: "Ostravane"
                                font.pointSize: 12
                                font.weight: Font.Medium
                                color: OV.primary
                            }
                        }
                    }
                    Row {
                        leftPadding: 14
                        spacing: 6
                        Symbol {
                            name: "folder"
                            size: 12
                            tint: OV.accent
                        }
                        Text {
                            text: "Launch Assets"
                            font.pointSize: 12
                            color: OV.primary
                        }
                    }
                }
            }

            // The folder.
            Item {
                width: parent.width - 170
                height: parent.height
                Text {
                    x: 14
                    y: 14
                    text: "Launch Assets"
                    font.pointSize: 13
                    font.weight: Font.DemiBold
                    color: OV.primary
                }
                Grid {
                    x: 10
                    y: 50
                    columns: 4
                    columnSpacing: 8
                    rowSpacing: 18
                    Repeater {
                        model: page.tour.files
                        Column {
                            objectName: "fileCell"
                            required property var modelData
                            width: 110
                            spacing: 5
                            Item {
                                width: 110
                                height: 44
                                Symbol {
                                    anchors.centerIn: parent
                                    name: parent.parent.modelData.symbol
                                    size: 34
                                    tint: parent.parent.modelData.color
                                }
                            }
                            Text {
                                width: 110
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideMiddle
                                text: parent.modelData.name
                                font.pointSize: 11
                                color: OV.primary
                            }
                            Text {
                                objectName: "fileSize"
                                visible: parent.modelData.size.length > 0
                                width: 110
                                horizontalAlignment: Text.AlignHCenter
                                text: parent.modelData.size
                                font.pointSize: 10
                                color: OV.secondary
                            }
                        }
                    }
                }
                Text {
                    x: 12
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 12
                    text: OV.text("8 items · 26.6 GB in the space · 0 bytes on this Mac")
                    font.pointSize: 11
                    color: OV.secondary
                }
            }
        }
    }

    // The info panel, over the window's right edge.
    Item {
        x: 760 - width + 40
        y: 50
        // 340, or what the size line needs in a wide font.
        width: Math.max(340, info.implicitWidth + 28)
        height: info.implicitHeight + 28
        Shadow {
            target: infoCard
            opacity: 0.18
            radius: 20
            offsetY: 10
        }
        Rectangle {
            id: infoCard
            anchors.fill: parent
            radius: 12
            color: OV.material
            border.width: 1
            border.color: OV.alpha(OV.primary, 0.1)
        }
        Column {
            id: info
            x: 14
            y: 14
            spacing: 8
            Row {
                spacing: 8
                TrafficLights {
                    scale: 0.8
                }
                Text {
                    text: OV.text("launch-hero_4k.mov Info")
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                    color: OV.primary
                }
            }
            Rectangle {
                width: info.width
                height: 1
                color: OV.alpha(OV.primary, 0.1)
            }
            Grid {
                columns: 2
                columnSpacing: 8
                rowSpacing: 5
                Text {
                    text: OV.text("Kind:")
                    font.pointSize: 11
                    color: OV.secondary
                }
                Text {
                    text: OV.text("QuickTime movie")
                    font.pointSize: 11
                    color: OV.primary
                }
                Text {
                    text: OV.text("Size:")
                    font.pointSize: 11
                    color: OV.secondary
                }
                Row {
                    spacing: 3
                    Text {
                        text: "24,338,192,384 bytes ("
                        font.pointSize: 11
                        color: OV.primary
                    }
                    Rectangle {
                        width: badge.implicitWidth + 6
                        height: badge.implicitHeight
                        radius: 3
                        color: OV.accent
                        Text {
                            id: badge
                            x: 3
                            text: OV.text("Zero bytes on disk")
                            font.pointSize: 11
                            color: "white"
                        }
                    }
                    Text {
                        text: ")"
                        font.pointSize: 11
                        color: OV.primary
                    }
                }
                Text {
                    text: OV.text("Where:")
                    font.pointSize: 11
                    color: OV.secondary
                }
                Text {
                    text: "Ostravane \u203a Launch Assets"
                    font.pointSize: 11
                    color: OV.primary
                }
                Text {
                    text: OV.text("Modified:")
                    font.pointSize: 11
                    color: OV.secondary
                }
                Text {
                    text: OV.text("Today, 4:12 PM")
                    font.pointSize: 11
                    color: OV.primary
                }
            }
        }
    }
}
