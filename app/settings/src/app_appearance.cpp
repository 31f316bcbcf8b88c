/*
 * Reads the saved theme choice and passes it to DesignPalette, with the desktop's dark preference
 * when that is to be followed. The overload without arguments also keeps a watch that forwards
 * later desktop changes, then applies the shared preferences.
 */
#include "ostravane_app_settings/app_appearance.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

// An absent or unknown value reads as follow.
Appearance AppAppearance::saved(const Prefs& prefs) {
  const auto choice = prefs.string(kKey);
  if (choice == "light") return Appearance::light;
  if (choice == "dark") return Appearance::dark;
  return Appearance::follow;
}

void AppAppearance::apply(const Prefs& prefs, const std::function<std::optional<bool>()>& desktop) {
  const Appearance appearance = saved(prefs);
  // The desktop's preference first, so that following it changes once.
  if (appearance == Appearance::follow) {
    DesignPalette::set_desktop_dark(desktop ? desktop()
                                            : ostravane_platform::desktop_prefers_dark());
  }
  DesignPalette::set_appearance(appearance);
}

void AppAppearance::apply() {
  // One watch for the application's life (its parent is the application).
  static QPointer<ostravane_platform::ColorSchemeWatch> watch;
  // Without an application object there is no parent to own the watch, so none is made and a later
  // call tries again.
  if (watch.isNull() && QCoreApplication::instance() != nullptr) {
    watch = new ostravane_platform::ColorSchemeWatch(
        [](std::optional<bool> dark) { DesignPalette::set_desktop_dark(dark); },
        QCoreApplication::instance());
  }
  apply(Prefs::shared());
}

}  // namespace ostravane_app
