// A single-line field whose text is masked (a password). Disabled, it is
// faded and takes no input.
import QtQuick
import Ostravane.Design 1.0

FieldStyle {
    echoMode: TextInput.Password
    passwordCharacter: "\u2022"
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    opacity: enabled ? 1 : 0.45
}
