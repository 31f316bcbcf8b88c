// The first-run window's content, 1000 × 700: the window background, the
// page shown (replaced on each change with a 40-point slide and a fade,
// its side by the direction), and under the tour pages the bottom bar
// with the page dots, the back button and "Continue".
import QtQuick
import Ostravane.Design 1.0
import Ostravane.Onboarding 1.0

Rectangle {
    id: root

    required property OnboardingContext context
    property int page: 0 // the welcome page
    property bool forward: true
    property alias flow: flowModel
    readonly property Item currentPage: stage.current

    width: 1000
    height: 700
    color: OV.surface
    focus: true

    OnboardingFlow {
        id: flowModel
        context: root.context
    }
    TourModel {
        id: tourModel
        context: root.context
    }

    Component.onCompleted: {
        flowModel.page = root.page;
        flowModel.forward = root.forward;
        flowModel.restorePage();
        stage.show(false);
    }

    Connections {
        target: flowModel
        function onPageChanged() {
            stage.show(flowModel.animated);
        }
    }

    Keys.onReturnPressed: root.returnPressed()
    Keys.onEnterPressed: root.returnPressed()
    Keys.onLeftPressed: event => {
        if (flowModel.onTour)
            flowModel.back();
        else
            event.accepted = false;
    }

    function returnPressed() {
        if (flowModel.onTour)
            flowModel.advance();
        else if (stage.current && stage.current.returnPressed)
            stage.current.returnPressed();
    }

    Component {
        id: welcomePage
        WelcomePage {
            flow: flowModel
        }
    }
    Component {
        id: codePage
        CodePage {
            flow: flowModel
        }
    }
    Component {
        id: settingUpPage
        SettingUpPage {
            flow: flowModel
        }
    }
    Component {
        id: zeroBytesPage
        ZeroBytesPage {
            tour: tourModel
        }
    }
    Component {
        id: searchTourPage
        SearchTourPage {
            tour: tourModel
        }
    }
    Component {
        id: moreTourPage
        MoreTourPage {
            tour: tourModel
        }
    }
    Component {
        id: askTourPage
        AskTourPage {
            tour: tourModel
        }
    }
    Component {
        id: permissionsPage
        PermissionsPage {
            flow: flowModel
        }
    }

    Item {
        id: stage

        property Item current: null
        property int shownPage: -1
        property var spring: flowModel.slide

        anchors.fill: parent

        function make(page) {
            if (page === 0)
                return welcomePage.createObject(stage, {
                        "width": stage.width,
                        "height": stage.height
                    });
            if (page === 1)
                return codePage.createObject(stage, {
                        "width": stage.width,
                        "height": stage.height
                    });
            if (page === 2)
                return settingUpPage.createObject(stage, {
                        "width": stage.width,
                        "height": stage.height
                    });
            const tour = [zeroBytesPage, searchTourPage, moreTourPage, askTourPage];
            if (page >= 3 && page <= 6)
                return tour[page - 3].createObject(stage, {
                        "width": stage.width,
                        "height": stage.height
                    });
            return permissionsPage.createObject(stage, {
                    "width": stage.width,
                    "height": stage.height
                });
        }

        function show(animated) {
            if (flowModel.page === stage.shownPage && stage.current)
                return;
            const outgoing = stage.current;
            const incoming = stage.make(flowModel.page);
            stage.current = incoming;
            stage.shownPage = flowModel.page;
            if (!animated || !outgoing) {
                if (outgoing)
                    outgoing.destroy();
                return;
            }
            const side = flowModel.forward ? 1 : -1;
            incoming.x = 40 * side;
            incoming.opacity = 0;
            slide.createObject(stage, {
                    "incoming": incoming,
                    "outgoing": outgoing,
                    "side": side
                }).start();
        }
    }

    Component {
        id: slide
        ParallelAnimation {
            id: animation
            property Item incoming
            property Item outgoing
            property real side: 1
            readonly property int duration: stage.spring.duration
            NumberAnimation {
                target: animation.incoming
                property: "x"
                to: 0
                duration: animation.duration
                easing: stage.spring.easing
            }
            NumberAnimation {
                target: animation.incoming
                property: "opacity"
                to: 1
                duration: animation.duration
                easing: stage.spring.easing
            }
            NumberAnimation {
                target: animation.outgoing
                property: "x"
                to: -40 * animation.side
                duration: animation.duration
                easing: stage.spring.easing
            }
            NumberAnimation {
                target: animation.outgoing
                property: "opacity"
                to: 0
                duration: animation.duration
                easing: stage.spring.easing
            }
            onFinished: {
                animation.outgoing.destroy();
                animation.destroy();
            }
        }
    }

    // The bottom bar, on tour pages only.
    Item {
        id: bar
        objectName: "tourBar"
        visible: flowModel.onTour
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.bottomMargin: 26
        height: 48

        Row {
            anchors.centerIn: parent
            spacing: 6
            Repeater {
                model: flowModel.dots
                Rectangle {
                    objectName: "pageDot"
                    required property var modelData
                    width: modelData.width
                    height: 4
                    radius: 2
                    color: OV.alpha(OV.primary, modelData.opacity)
                    Behavior on width  {
                        NumberAnimation {
                            duration: 200
                            easing.type: Easing.OutCubic
                        }
                    }
                }
            }
        }

        PlainButton {
            id: backButton
            objectName: "tourBack"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            opacity: flowModel.backVisible ? 1 : 0
            enabled: flowModel.backVisible
            contentItem: Item {
                Symbol {
                    anchors.centerIn: parent
                    name: "chevron.left"
                    size: 15
                    tint: OV.primary
                }
            }
            background: Rectangle {
                radius: 22
                color: OV.alpha(OV.primary, backButton.down ? 0.1 : 0.04)
                border.width: 1
                border.color: OV.alpha(OV.primary, 0.12)
            }
            onClicked: flowModel.back()
        }

        Pill {
            objectName: "tourContinue"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: 48
            key: "\u21a9"
            text: flowModel.continueTitle
            onClicked: flowModel.advance()
        }
    }
}
