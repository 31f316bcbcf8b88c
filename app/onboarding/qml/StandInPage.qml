// A page that is not built yet: its title, and for the setting-up page the
// way on to the tour.
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Item {
    id: page

    required property OnboardingFlow flow
    property string title: ""
    property bool offersNext: false

    function returnPressed() {
        if (page.offersNext)
            page.flow.settingUpDone();
    }

    Column {
        anchors.centerIn: parent
        spacing: 20
        Text {
            objectName: "standInTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: OV.text(page.title)
            font.pointSize: 38
            font.weight: Font.DemiBold
            font.letterSpacing: -0.8
            color: OV.primary
        }
        Pill {
            objectName: "standInNext"
            visible: page.offersNext
            anchors.horizontalCenter: parent.horizontalCenter
            height: 34
            text: OV.text("Continue")
            onClicked: page.flow.settingUpDone()
        }
    }
}
