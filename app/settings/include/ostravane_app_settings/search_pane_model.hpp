#pragma once
// The Search pane's rules: when the launcher starts over, whether it shows
// its Get Started list, and the desktop search index's switch and Rebuild.
// The switch's and the rebuild's tasks are not tied to the pane: they run
// to their end, and touch the pane only while it lives. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/settings_services.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

class SearchPaneModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList popChoices READ pop_choices CONSTANT)
  Q_PROPERTY(int popToRoot READ pop_to_root NOTIFY changed)
  Q_PROPERTY(bool getStarted READ get_started WRITE set_get_started NOTIFY changed)
  Q_PROPERTY(bool spotlight READ spotlight NOTIFY changed)
  Q_PROPERTY(bool rebuilding READ rebuilding NOTIFY changed)
  Q_PROPERTY(QString rebuildTitle READ rebuild_title NOTIFY changed)
  Q_PROPERTY(bool rebuildEnabled READ rebuild_enabled NOTIFY changed)
 public:
  struct PopChoice {
    const char* label;
    double seconds;  // negative: never
  };
  static constexpr std::array<PopChoice, 5> kPopChoices = {{{"Immediately", 0},
                                                            {"After 30 Seconds", 30},
                                                            {"After 90 Seconds", 90},
                                                            {"After 5 Minutes", 300},
                                                            {"Never", -1}}};
  static constexpr const char* kPopKey = "launcherPopToRoot";
  static constexpr const char* kHiddenKey = "getStarted.hidden";
  static constexpr const char* kSpotlightKey = "spotlightEnabled";

  SearchPaneModel(AppModel& model, SettingsServices services, QObject* parent = nullptr);

  QStringList pop_choices() const;
  // The stored delay's place (absent or no number: 90 s); -1 for others.
  int pop_to_root() const;
  Q_INVOKABLE void setPopToRoot(int index);
  bool get_started() const { return get_started_; }
  void set_get_started(bool on);
  bool spotlight() const;
  // Stores the switch, then fills the index (on) or empties it (off).
  Q_INVOKABLE void setSpotlight(bool on);
  bool rebuilding() const { return rebuilding_; }
  QString rebuild_title() const;
  bool rebuild_enabled() const { return spotlight() && !rebuilding_; }
  // Empties the index and fills it again; ends with the switch on.
  Q_INVOKABLE void rebuild();

 Q_SIGNALS:
  void changed();

 private:
  AppModel& model_;
  SettingsServices services_;
  Prefs prefs_;
  bool get_started_;
  bool rebuilding_ = false;
};

// What the Search pane's view makes: its model, once `settings` is set.
class SearchPaneHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 modelChanged)
  Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)
 public:
  explicit SearchPaneHost(QObject* parent = nullptr) : QObject(parent) {}
  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings) {
    if (settings == settings_) return;
    settings_ = settings;
    model_.reset();
    if (settings != nullptr) {
      model_ = std::make_unique<SearchPaneModel>(settings->app(), settings->services());
    }
    Q_EMIT modelChanged();
  }
  QObject* model() const { return model_.get(); }

 Q_SIGNALS:
  void modelChanged();

 private:
  QPointer<SettingsWindowModel> settings_;
  std::unique_ptr<SearchPaneModel> model_;
};

}  // namespace ostravane_app
