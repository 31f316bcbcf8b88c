// An empty chat's greeting: the logo, the title and a subtitle, then
// either the banner (when a notice is given) and the example questions, or
// the card of setup actions while nothing can answer. No state: the owner
// hands in the lists and takes `example(text)` and `run(id)`.
import QtQuick
import QtQuick.Templates as T
import Ostravane.Design 1.0

Item {
    id: root
    property bool ready: false
    property var examples: []
    // [{id, title, icon, note}]
    property var setup: []
    // The banner's text ("" for none) and its action ({id, title}).
    property string noticeText: ""
    property var noticeAction: ({})
    signal example(string text)
    signal run(string id)
    objectName: "welcome"
    implicitWidth: 520
    implicitHeight: stack.implicitHeight + 48 + 24

    Column {
        id: stack
        x: 24
        width: root.width - 48
        y: Math.max(24 + 12, (root.height - implicitHeight) / 2)
        spacing: 18
        BrandMark {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 34
        }
        Text {
            objectName: "welcomeTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: OV.text("Ask Ostravane")
            font.pointSize: 30
            font.weight: Font.DemiBold
            font.letterSpacing: -0.5
            color: OV.primary
        }
        Text {
            objectName: "welcomeSubtitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(430, parent.width)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.ready ? OV.text("Find files, sum up what changed, or ask about your footage.") : OV.text("Ask Ostravane answers with Claude Code or Codex on this Mac, or with your own API key. Set one up to start.")
            font.pointSize: 14
            color: OV.secondary
        }
        Rectangle {
            id: banner
            objectName: "welcomeBanner"
            visible: root.ready && root.noticeText.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(430, parent.width)
            height: Math.max(bannerText.implicitHeight, 28) + 18
            radius: 10
            color: OV.alpha(OV.warning, 0.1)
            Symbol {
                id: bannerMark
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 13
                tint: OV.warning
            }
            Text {
                id: bannerText
                x: bannerMark.x + bannerMark.width + 10
                width: bannerButton.x - 8 - x
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: root.noticeText
                font.pointSize: 12.5
                color: OV.primary
            }
            Quiet {
                id: bannerButton
                objectName: "bannerButton"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                height: 28
                text: root.noticeAction.title ?? ""
                onClicked: root.run(root.noticeAction.id ?? "")
            }
        }
        Column {
            objectName: "welcomeExamples"
            visible: root.ready && root.examples.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: root.ready ? root.examples : []
                delegate: T.AbstractButton {
                    id: row
                    required property string modelData
                    objectName: "exampleRow"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(430, exampleText.implicitWidth) + 28
                    height: exampleText.height + 20
                    hoverEnabled: true
                    onClicked: root.example(modelData)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    background: Rectangle {
                        radius: 10
                        color: row.down ? OV.wash : OV.surface
                        border.width: 1
                        border.color: OV.hairline
                    }
                    contentItem: Item {
                        Text {
                            id: exampleText
                            x: 14
                            y: 10
                            width: Math.min(430, implicitWidth)
                            wrapMode: Text.Wrap
                            text: row.modelData
                            font.pointSize: 13
                            color: OV.primary
                        }
                    }
                }
            }
        }
        Rectangle {
            objectName: "setupCard"
            visible: !root.ready
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(430, parent.width)
            height: setupRows.implicitHeight
            radius: 12
            color: OV.surface
            border.width: 1
            border.color: OV.hairline
            Column {
                id: setupRows
                width: parent.width
                Repeater {
                    model: root.ready ? [] : root.setup
                    delegate: Column {
                        id: setupEntry
                        required property var modelData
                        required property int index
                        width: setupRows.width
                        Rectangle {
                            objectName: "setupDivider"
                            visible: setupEntry.index > 0
                            x: 54
                            width: parent.width - 54
                            height: 1
                            color: OV.hairline
                        }
                        T.AbstractButton {
                            id: setupRow
                            objectName: "setupRow"
                            width: parent.width
                            height: Math.max(30, setupTexts.implicitHeight) + 20
                            hoverEnabled: true
                            onClicked: root.run(setupEntry.modelData.id)
                            Accessible.role: Accessible.Button
                            Accessible.name: setupEntry.modelData.title
                            contentItem: Item {
                                Rectangle {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 30
                                    height: 30
                                    radius: 8
                                    color: OV.alpha(OV.primary, 0.06)
                                    Symbol {
                                        anchors.centerIn: parent
                                        name: setupEntry.modelData.icon
                                        size: 14
                                        tint: OV.secondary
                                    }
                                }
                                Column {
                                    id: setupTexts
                                    x: 54
                                    width: parent.width - 54 - 12 - 8 - 11
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    Text {
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        text: setupEntry.modelData.title
                                        font.pointSize: 13.5
                                        font.weight: Font.Medium
                                        color: OV.primary
                                    }
                                    Text {
                                        visible: (setupEntry.modelData.note ?? "").length > 0
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        text: setupEntry.modelData.note ?? ""
                                        font.pointSize: 12
                                        color: OV.secondary
                                    }
                                }
                                Symbol {
                                    anchors.right: parent.right
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "chevron.right"
                                    size: 11
                                    tint: OV.tertiary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
