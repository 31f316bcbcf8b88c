// The page of a place whose view has not arrived yet.
import QtQuick
import Ostravane.Settings 1.0

Item {
    property SettingsWindowModel settings
}
