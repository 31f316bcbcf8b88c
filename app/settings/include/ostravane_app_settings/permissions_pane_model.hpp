#pragma once
// The Permissions pane: whether this desktop grants what the application
// needs (typing for the person, the spaces' folders, notifications), each
// with its button, and the `ostravane` command with its Install and the
// setting that lets it use this computer's account. The status is read
// when the pane is shown and again 1 s after each check ended, one check at
// a time, until the pane goes. A button whose action has no target on this
// desktop is hidden; its status word stays. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "ostravane_app/permission_status.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The preference the command-line sign-in bridge reads at each request.
inline constexpr std::string_view kCliUsesAppAccount = "cliUsesAppAccount";

// The command-line row's detail for a state, with "~" for the home folder.
QString command_line_detail(const CommandLineState& state);

// The three permission rows, in the pane's order: "accessibility",
// "finder", "notifications".
class PermissionRowsModel : public SettingsListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    IconRole,
    TitleRole,
    DetailRole,
    OnRole,
    StatusRole,
    ButtonRole,  // the button's title; empty: no button here
  };
  struct Row {
    QString key, icon, title, detail;
    bool on = false;
    QString status, button;
  };
  using SettingsListModel::SettingsListModel;

  void set_rows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Row> rows_;
};

class PermissionsPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(ostravane_app::PermissionRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool showCommandLine READ show_command_line NOTIFY statusChanged)
  Q_PROPERTY(QString commandDetail READ command_detail NOTIFY statusChanged)
  Q_PROPERTY(QString commandWord READ command_word NOTIFY statusChanged)
  Q_PROPERTY(bool commandInstalled READ command_installed NOTIFY statusChanged)
  Q_PROPERTY(QString commandButton READ command_button NOTIFY statusChanged)
  Q_PROPERTY(bool cliUsesAppAccount READ cli_uses_app_account WRITE set_cli_uses_app_account NOTIFY
                 accountSharingChanged)

 public:
  explicit PermissionsPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  // The pane is shown: the checks start.
  void set_settings(SettingsWindowModel* settings);

  const PermissionStatus& status() const { return status_; }
  PermissionRowsModel* rows() { return &rows_; }
  bool show_command_line() const {
    return status_.command_line.kind != CommandLineState::Case::unavailable;
  }
  QString command_detail() const { return command_line_detail(status_.command_line); }
  // "Installed", "Not installed", "Another version"; empty when unavailable.
  QString command_word() const;
  bool command_installed() const {
    return status_.command_line.kind == CommandLineState::Case::installed;
  }
  // "Install", "Use This Copy", or empty.
  QString command_button() const;
  bool cli_uses_app_account() const;
  void set_cli_uses_app_account(bool on);

  // A row's button ("accessibility", "finder", "notifications").
  Q_INVOKABLE void press(const QString& key);
  // The command row's button: the install, then a check at once.
  Q_INVOKABLE void install();

 Q_SIGNALS:
  void settingsChanged();
  void statusChanged();
  void accountSharingChanged();

 private:
  static boost::asio::awaitable<void> refresh(PermissionsPaneModel* self,
                                              std::shared_ptr<PermissionChecks> checks,
                                              ostravane_kit::Scheduler* scheduler);
  static boost::asio::awaitable<void> install_task(QPointer<PermissionsPaneModel> pane,
                                                   AppModel* app,
                                                   std::shared_ptr<PermissionChecks> checks);
  void set_status(PermissionStatus status);
  void show_rows();

  QPointer<SettingsWindowModel> settings_;
  PermissionStatus status_;
  PermissionRowsModel rows_;
};

}  // namespace ostravane_app
