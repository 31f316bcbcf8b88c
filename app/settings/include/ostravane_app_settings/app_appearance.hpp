#pragma once
// The saved appearance choice ("appearance" in the shared defaults): "light"
// and "dark" fix the design system's palette, anything else (or nothing)
// lets it follow the desktop: the settings portal's color-scheme while it
// states a preference, else the desktop palette's own colours.

#include <functional>
#include <optional>

#include "ostravane_app/prefs.hpp"
#include "ostravane_app_qml/design.hpp"

namespace ostravane_app {

struct AppAppearance {
  static constexpr const char* kKey = "appearance";
  // The choice stored in `prefs`.
  static Appearance saved(const Prefs& prefs);
  // Gives every palette of the process the stored choice (main thread);
  // following the desktop, with the preference `desktop` answers (the
  // portal's, ostravane_platform::desktop_prefers_dark, when not given).
  static void apply(const Prefs& prefs, const std::function<std::optional<bool>()>& desktop = {});
  // From the shared defaults; the portal's changes are followed live from
  // the first call on.
  static void apply();
};

}  // namespace ostravane_app
