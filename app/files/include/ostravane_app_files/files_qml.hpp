#pragma once

namespace ostravane_app {

// Registers the modules the file window's tabs import and keeps their own
// ("Ostravane.Files") in the program; call once before loading QML that
// imports it.
void register_files_types();

}  // namespace ostravane_app
