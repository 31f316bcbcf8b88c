// The tour's fourth page: a mock chat of an AI application working on the
// team's files through Ostravane.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

TourPage {
    id: page

    required property TourModel tour

    title: "Bring Your AI Tools"
    subtitle: "Claude, Codex and Cursor work directly with your team's files"
    contentWidth: 560
    contentHeight: 380

    MockFrame {
        frameWidth: 560
        frameHeight: 380

        Column {
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 14

            Row {
                spacing: 10
                TrafficLights {
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: OV.text("Claude · Ostravane connected")
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                    color: OV.primary
                }
            }
            Item {
                width: parent.width
                height: bubble.height
                Rectangle {
                    id: bubble
                    anchors.right: parent.right
                    width: Math.min(question.implicitWidth, parent.width - 60) + 28
                    height: question.implicitHeight + 18
                    radius: height / 2
                    color: OV.alpha(OV.primary, 0.07)
                    Text {
                        id: question
                        x: 14
                        y: 9
                        width: parent.width - 28
                        wrapMode: Text.Wrap
                        text: OV.text("Which interview take mentions the dock at dusk? Put it in Selects.")
                        font.pointSize: 13
                        color: OV.primary
                    }
                }
            }
            Column {
                spacing: 6
                Repeater {
                    model: [{
                            "symbol": "magnifyingglass",
                            "text": "Searched transcripts in Harbor Film"
                        }, {
                            "symbol": "doc.text.magnifyingglass",
                            "text": "Read interview_dock.mp4 at 02:14"
                        }, {
                            "symbol": "folder.badge.plus",
                            "text": "Copied it to Selects"
                        }]
                    Row {
                        required property var modelData
                        spacing: 6
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: parent.modelData.symbol
                            size: 12
                            tint: OV.secondary
                        }
                        Text {
                            text: OV.text(parent.modelData.text)
                            font.pointSize: 12
                            color: OV.secondary
                        }
                    }
                }
            }
            Text {
                objectName: "answer"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                text: page.tour.answer
                font.pointSize: 13
                color: OV.primary
            }
        }

        // The reply bar.
        Rectangle {
            x: 18
            width: parent.width - 36
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 18
            height: 44
            radius: 22
            color: OV.alpha(OV.primary, 0.05)
            Row {
                x: 14
                height: parent.height
                spacing: 8
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus"
                    size: 13
                    tint: OV.secondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: OV.text("Reply to Claude")
                    font.pointSize: 13
                    color: OV.secondary
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 14
                height: parent.height
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ostravane · MCP"
                    font.pointSize: 11
                    color: OV.secondary
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 26
                    height: 26
                    radius: 13
                    color: OV.ink
                    Symbol {
                        anchors.centerIn: parent
                        name: "arrow.up"
                        size: 11
                        tint: OV.onInk
                    }
                }
            }
        }
    }
}
