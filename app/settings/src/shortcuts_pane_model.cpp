/*
 * Gives the shortcuts pane a hotkey picker tied to the current settings window, and the launcher's
 * fixed keys as QML rows.
 */
#include "ostravane_app_settings/shortcuts_pane_model.hpp"

namespace ostravane_app {

void ShortcutsPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  // The old picker goes first, so clearing the settings leaves none behind.
  picker_.reset();
  if (settings != nullptr) {
    picker_ = std::make_unique<HotKeyPickerModel>(
        settings->app(), settings->services().prefs.value_or(Prefs::shared()));
  }
  Q_EMIT settingsChanged();
}

QVariantList ShortcutsPaneModel::launcher_keys() {
  QVariantList rows;
  for (const auto& [key, description] : kLauncherKeys) {
    rows.push_back(QVariantMap{{"key", QString::fromUtf8(key)},
                               {"description", QString::fromUtf8(description)}});
  }
  return rows;
}

}  // namespace ostravane_app
