#pragma once
// The General pane's rules: the interface language with its restart prompt,
// starting at login, the launcher's hot key, the theme, the logo's motion,
// how long clipboard entries stay, automatic failure reports, and the
// update row. Each value is stored the moment its control changes. Main
// thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <string_view>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/update_settings_row_model.hpp"
#include "ostravane_app_settings/app_language.hpp"
#include "ostravane_app_settings/settings_services.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/hot_key.hpp"

namespace ostravane_app {

// The launcher's hot key picker, shared by the General and Shortcuts panes:
// the four choices with their localised labels; the shown one is read from
// "searchShortcut" each time it is asked (no copy is kept). Below it, the
// model's error line while it is the refusal of this picker's last pick.
class HotKeyPickerModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList labels READ labels CONSTANT)
  Q_PROPERTY(int selected READ selected NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
 public:
  static constexpr std::array<ostravane_platform::HotKeyChoice, 4> kChoices = {
      ostravane_platform::HotKeyChoice::option_space,
      ostravane_platform::HotKeyChoice::control_option_space,
      ostravane_platform::HotKeyChoice::shift_command_space, ostravane_platform::HotKeyChoice::off};
  static constexpr std::string_view kGetStartedShortcut = "getStarted.shortcut";

  HotKeyPickerModel(AppModel& model, Prefs prefs, QObject* parent = nullptr);

  QStringList labels() const;
  // The stored choice's place; a missing or unknown value shows ⌥ Space.
  int selected() const;
  ostravane_platform::HotKeyChoice choice() const;
  // Stores and registers the choice through the model, then marks the
  // launcher's Get Started step, also when it was the same choice.
  Q_INVOKABLE void pick(int index);
  // The refusal of the last pick while the model still shows it (it clears
  // its error line after 8 s, or shows another); empty otherwise.
  QString error() const;

 Q_SIGNALS:
  void changed();

 private:
  AppModel& model_;
  Prefs prefs_;
  std::string refusal_;
};

class GeneralPaneModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList languages READ languages CONSTANT)
  Q_PROPERTY(int language READ language WRITE set_language NOTIFY changed)
  Q_PROPERTY(bool restartShown READ restart_shown NOTIFY changed)
  Q_PROPERTY(bool launchAtLogin READ launch_at_login WRITE set_launch_at_login NOTIFY changed)
  Q_PROPERTY(QObject* hotKey READ hot_key CONSTANT)
  Q_PROPERTY(QStringList themes READ themes CONSTANT)
  Q_PROPERTY(int theme READ theme NOTIFY changed)
  Q_PROPERTY(
      bool reduceLogoMotion READ reduce_logo_motion WRITE set_reduce_logo_motion NOTIFY changed)
  Q_PROPERTY(QStringList retentions READ retentions CONSTANT)
  Q_PROPERTY(int retention READ retention NOTIFY changed)
  Q_PROPERTY(bool failureReports READ failure_reports WRITE set_failure_reports NOTIFY changed)
  Q_PROPERTY(QObject* updateRow READ update_row CONSTANT)
 public:
  struct Retention {
    const char* label;
    int days;  // 0: forever
  };
  static constexpr std::array<Retention, 6> kRetentions = {{{"7 Days", 7},
                                                            {"30 Days", 30},
                                                            {"3 Months", 90},
                                                            {"6 Months", 180},
                                                            {"1 Year", 365},
                                                            {"Forever", 0}}};
  // The swatches' order, with the raw values stored under "appearance".
  static constexpr std::array<std::string_view, 3> kThemes = {"light", "dark", "system"};
  static constexpr std::string_view kRetentionKey = "clipboard.retentionDays";
  static constexpr std::string_view kReduceLogoMotion = "reduceLogoMotion";
  static constexpr std::string_view kFailureReports = "failureReports.enabled";

  GeneralPaneModel(AppModel& model, SettingsServices services, QObject* parent = nullptr);

  QStringList languages() const;
  int language() const;
  void set_language(int index);
  // The pick differs from the language in force when the pane was made.
  bool restart_shown() const { return language_ != launch_language_; }
  Q_INVOKABLE void restart();

  bool launch_at_login() const { return model_.launch_at_login(); }
  void set_launch_at_login(bool on) { model_.set_launch_at_login(on); }

  HotKeyPickerModel* hot_key() { return &hot_key_; }

  QStringList themes() const;
  int theme() const;
  // Stores the swatch's appearance, then puts it in force everywhere.
  Q_INVOKABLE void pickTheme(int index);

  bool reduce_logo_motion() const;
  void set_reduce_logo_motion(bool on);

  QStringList retentions() const;
  // The stored period's place; -1 when it is none of the six.
  int retention() const;
  // Stores the period, then prunes the history by it.
  Q_INVOKABLE void setRetention(int index);

  bool failure_reports() const { return failure_reports_; }
  void set_failure_reports(bool on);

  UpdateSettingsRowModel* update_row() { return &update_row_; }

 Q_SIGNALS:
  void changed();

 private:
  AppModel& model_;
  SettingsServices services_;
  Prefs prefs_;
  Prefs standard_;
  AppLanguage language_;
  const AppLanguage launch_language_;
  int retention_days_;
  bool failure_reports_;
  HotKeyPickerModel hot_key_;
  UpdateSettingsRowModel update_row_;
};

// What the General pane's view makes: its model, over the window's app
// model and services once `settings` is set.
class GeneralPaneHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 modelChanged)
  Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)
 public:
  explicit GeneralPaneHost(QObject* parent = nullptr) : QObject(parent) {}
  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);
  QObject* model() const { return model_.get(); }

 Q_SIGNALS:
  void modelChanged();

 private:
  QPointer<SettingsWindowModel> settings_;
  std::unique_ptr<GeneralPaneModel> model_;
};

}  // namespace ostravane_app
