/*
 * Turns the saved appearance choice into the design palette's setting; a value that is missing or
 * neither "light" nor "dark" counts as follow.
 */
#include "ostravane_app/app_appearance.hpp"

namespace ostravane_app {

Appearance AppAppearance::saved(const Prefs& prefs) {
  const auto choice = prefs.string(kKey);
  if (choice == "light") return Appearance::light;
  if (choice == "dark") return Appearance::dark;
  return Appearance::follow;
}

void AppAppearance::apply(const Prefs& prefs) { DesignPalette::set_appearance(saved(prefs)); }

void AppAppearance::apply() { apply(Prefs::shared()); }

}  // namespace ostravane_app
