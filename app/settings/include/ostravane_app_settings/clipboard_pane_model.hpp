#pragma once
// The Clipboard pane's rules: the capture switch, the entry count and
// Delete All (with its confirmation), and the applications whose copies are
// never kept, by window class, with their rows resolved from the installed
// desktop entries off the UI thread. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <string>
#include <vector>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_app_settings/settings_services.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/desktop_apps.hpp"

namespace ostravane_app {

class ClipboardPaneModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE set_enabled NOTIFY changed)
  Q_PROPERTY(QString countTitle READ count_title NOTIFY changed)
  Q_PROPERTY(bool deleteAllEnabled READ delete_all_enabled NOTIFY changed)
  Q_PROPERTY(bool confirmClear READ confirm_clear WRITE set_confirm_clear NOTIFY changed)
  // {identifier, name, icon, known} per ignored application, in order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
 public:
  static constexpr const char* kEnabledKey = "clipboard.enabled";
  static constexpr const char* kIgnoredKey = "clipboard.ignoredApps";

  // `history` is the application's one (none: an empty one's answers).
  ClipboardPaneModel(SettingsServices services, QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  // "<n> Entries".
  QString count_title() const;
  // Whether any entry is unpinned.
  bool delete_all_enabled() const;
  bool confirm_clear() const { return confirm_clear_; }
  void set_confirm_clear(bool shown);
  // The confirmation's "Clear".
  Q_INVOKABLE void clear();

  const std::vector<std::string>& ignored() const { return ignored_; }
  QVariantList rows() const;
  // Drops every entry equal to `identifier` and stores the whole list.
  Q_INVOKABLE void removeApplication(const QString& identifier);
  // The open panel over the applications folder; each chosen desktop entry
  // that names an application not listed yet is appended. The whole list
  // is stored, also when nothing was appended; a cancelled panel stores
  // nothing.
  Q_INVOKABLE void addApplications();
  // Reads the installed applications off the UI thread; the rows resolve
  // when it returns.
  Q_INVOKABLE void scanApplications();

 Q_SIGNALS:
  void changed();

 private:
  void store_ignored();

  SettingsServices services_;
  Prefs prefs_;
  bool enabled_;
  bool confirm_clear_ = false;
  std::vector<std::string> ignored_;
  std::vector<ostravane_platform::AppEntry> apps_;
  ChangeNotice::Token history_token_;
};

// What the Clipboard pane's view makes: its model, once `settings` is set;
// the installed applications are read as it is made.
class ClipboardPaneHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 modelChanged)
  Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)
 public:
  explicit ClipboardPaneHost(QObject* parent = nullptr) : QObject(parent) {}
  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings) {
    if (settings == settings_) return;
    settings_ = settings;
    model_.reset();
    if (settings != nullptr) {
      model_ = std::make_unique<ClipboardPaneModel>(settings->services());
      model_->scanApplications();
    }
    Q_EMIT modelChanged();
  }
  QObject* model() const { return model_.get(); }

 Q_SIGNALS:
  void modelChanged();

 private:
  QPointer<SettingsWindowModel> settings_;
  std::unique_ptr<ClipboardPaneModel> model_;
};

}  // namespace ostravane_app
