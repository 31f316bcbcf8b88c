// What this chat can read: all spaces or one; disabled while the chat is
// answering.
import QtQuick
import Ostravane.Design 1.0

AskMenuLabel {
    objectName: "scopeMenu"
    tooltip: OV.text("What this chat can read")
}
