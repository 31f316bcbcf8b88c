#pragma once
// The Ask chat's views and models as the QML module "Ostravane.Ask" 1.0
// (qt_add_qml_module; its files under qrc:/qt-project.org/imports/Ostravane/Ask/).
// They draw with "Ostravane.Design"; the engine needs the symbol catalog's
// image provider.

namespace ostravane_app {

// Registers the modules the chat's views import and keeps its own in the
// program; call once before loading QML that imports it.
void register_ask_types();

}  // namespace ostravane_app
