// Who answers: the chosen source's symbol and title, and the sources that
// can answer (AskMenusModel's entries).
import QtQuick
import Ostravane.Design 1.0

AskMenuLabel {
    objectName: "sourceMenu"
    tooltip: OV.text("Who answers")
}
