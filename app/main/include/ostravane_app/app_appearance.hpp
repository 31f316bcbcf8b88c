#pragma once
// The saved appearance choice ("appearance" in the shared defaults): "light"
// and "dark" fix the design system's palette, anything else (or nothing)
// lets it follow the desktop.

#include "ostravane_app/prefs.hpp"
#include "ostravane_app_qml/design.hpp"

namespace ostravane_app {

struct AppAppearance {
  static constexpr const char* kKey = "appearance";
  // The choice stored in `prefs`.
  static Appearance saved(const Prefs& prefs);
  // Gives every palette of the process the stored choice (main thread).
  static void apply(const Prefs& prefs);
  static void apply();  // from the shared defaults
};

}  // namespace ostravane_app
