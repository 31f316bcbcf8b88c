#pragma once

namespace ostravane_app {

// Keeps the QML module "Ostravane.Preview" (and the design system it
// uses) in the program; call before an engine loads a preview view.
void register_preview_types();

}  // namespace ostravane_app
