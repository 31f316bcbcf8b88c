#pragma once

namespace ostravane_app {

// Registers the modules the settings window imports and keeps its own in
// the program; call once before loading QML that imports it.
void register_settings_types();

}  // namespace ostravane_app
