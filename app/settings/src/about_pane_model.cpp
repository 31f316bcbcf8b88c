/*
 * Supplies the About pane with its version text and icon, and turns its two actions into calls on
 * the app model behind the settings window; without that window they do nothing.
 */
#include "ostravane_app_settings/about_pane_model.hpp"

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/launcher_model.hpp"

namespace ostravane_app {

std::string about_version_text(const std::string& version, const std::string& build) {
  // Version "1.4" with build "220" gives "1.4 (220)"; an empty build, or one equal to the version,
  // adds nothing.
  if (build.empty() || build == version) return version;
  return version + " (" + build + ")";
}

void AboutPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  Q_EMIT settingsChanged();
}

QString AboutPaneModel::version_text() const {
  return QString::fromStdString(about_version_text(current_version(), build_number()));
}

QUrl AboutPaneModel::icon() const {
  // The icon callback may be unset, so it is tested before the call.
  if (!settings_ || !settings_->services().app_icon) return {};
  return settings_->services().app_icon();
}

void AboutPaneModel::openWebsite() {
  if (settings_) settings_->app().open_web("/");
}

void AboutPaneModel::replayWelcomeTour() {
  if (!settings_) return;
  const Prefs prefs = settings_->prefs();
  (void)prefs.set_bool("onboarded", false);
  reset_get_started(prefs);
  auto& app = settings_->app();
  if (auto* panel = app.search_panel()) panel->order_out();
  app.open_onboarding();
}

}  // namespace ostravane_app
