#pragma once
// The Shortcuts pane: the launcher's hot key (the picker the General pane
// shares) and the keys that work in the launcher, shown verbatim. Made by
// the pane's view each time it is shown. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <array>
#include <memory>
#include <utility>

#include "ostravane_app_settings/general_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The launcher's keys and what each does, in the pane's order.
inline constexpr std::array<std::pair<const char*, const char*>, 8> kLauncherKeys = {{
    {"↩", "Run the selected command or open the file"},
    {"⇥", "Actions for the selection"},
    {"⌘↩", "Open the file in its app"},
    {"Space  ·  ⌘Y", "Quick Look"},
    {"⌘F", "Search the rest of this Mac in Spotlight"},
    {"⌘1 … ⌘5", "Only videos, images, audio, documents, folders"},
    {"⌘,", "Settings"},
    {"esc", "Back, clear, then close"},
}};

class ShortcutsPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  // The picker (HotKeyPickerModel); none until `settings` is set.
  Q_PROPERTY(QObject* hotKey READ hot_key NOTIFY settingsChanged)
  // {"key", "description"} per row.
  Q_PROPERTY(QVariantList launcherKeys READ launcher_keys CONSTANT)
 public:
  explicit ShortcutsPaneModel(QObject* parent = nullptr) : QObject(parent) {}
  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);
  QObject* hot_key() const { return picker_.get(); }
  static QVariantList launcher_keys();

 Q_SIGNALS:
  void settingsChanged();

 private:
  QPointer<SettingsWindowModel> settings_;
  std::unique_ptr<HotKeyPickerModel> picker_;
};

}  // namespace ostravane_app
