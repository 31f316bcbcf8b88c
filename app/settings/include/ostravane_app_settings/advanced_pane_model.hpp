#pragma once
// The Advanced pane: whether the spaces' folders show and how the server
// is reached, the logs folder, a re-check, pointing the application at
// another server, and the uninstall. The status is read once when the pane
// is shown (a task of the pane's); a re-check and the uninstall run to
// their end also when the pane goes. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "ostravane_app/permission_status.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The Server row's word and whether it is good (green), first match
// winning: no user, "Not signed in"; a server out of reach, "Can't
// connect"; offline, "Offline"; else "Signed in".
struct ServerStatus {
  QString text;
  bool good = false;
};
ServerStatus server_status(bool signed_in, const ostravane_kit::SyncState& state);
// The host of `url`, or the whole text when it has none.
QString server_detail(const std::string& url);
// The uninstall confirmation's message, with the uploads it would delete
// when some are still waiting.
QString uninstall_message(std::uint64_t pending_uploads);

class AdvancedPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(bool finder READ finder NOTIFY changed)
  Q_PROPERTY(QString serverDetail READ server_detail_text NOTIFY changed)
  Q_PROPERTY(QString serverStatus READ server_status_text NOTIFY changed)
  Q_PROPERTY(bool serverGood READ server_good NOTIFY changed)
  Q_PROPERTY(QString logsDetail READ logs_detail CONSTANT)
  Q_PROPERTY(bool changingServer READ changing_server NOTIFY changed)
  Q_PROPERTY(QString server READ server WRITE set_server NOTIFY changed)
  Q_PROPERTY(bool canChange READ can_change NOTIFY changed)
  Q_PROPERTY(QString sheetExplanation READ sheet_explanation NOTIFY changed)
  Q_PROPERTY(bool confirmingUninstall READ confirming_uninstall NOTIFY changed)
  Q_PROPERTY(QString uninstallMessage READ uninstall_message_text NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)

 public:
  explicit AdvancedPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  // The pane is shown: the status is read once.
  void set_settings(SettingsWindowModel* settings);

  const PermissionStatus& status() const { return status_; }
  bool finder() const { return status_.finder; }
  QString server_detail_text() const;
  QString server_status_text() const;
  bool server_good() const;
  // The data directory's "Logs", with "~" for the home folder.
  QString logs_detail() const;
  bool changing_server() const { return changing_server_; }
  const QString& server() const { return server_; }
  void set_server(const QString& text);
  // Disabled while the text, without spaces and tabs at its ends, is empty.
  bool can_change() const;
  QString sheet_explanation() const;
  bool confirming_uninstall() const { return confirming_uninstall_; }
  QString uninstall_message_text() const;
  // Why the last address was refused; cleared by the next change.
  const std::optional<std::string>& error() const { return error_; }
  QString error_text() const;

  Q_INVOKABLE void showLogs();
  // Runs the status check, the space refresh and the mounts, in order.
  Q_INVOKABLE void recheck();
  // "Change…": the sheet, with the current address.
  Q_INVOKABLE void startChange();
  Q_INVOKABLE void cancelChange();
  // "Change": an equal text only closes; any other goes to the model as
  // typed (a refused one shows in the model's sign-in error).
  Q_INVOKABLE void changeServer();
  Q_INVOKABLE void startUninstall();
  Q_INVOKABLE void cancelUninstall();
  Q_INVOKABLE void confirmUninstall();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  static boost::asio::awaitable<void> status_task(AdvancedPaneModel* self,
                                                  std::shared_ptr<PermissionChecks> checks);
  static boost::asio::awaitable<void> recheck_task(QPointer<AdvancedPaneModel> pane, AppModel* app,
                                                   std::shared_ptr<PermissionChecks> checks);
  void set_status(PermissionStatus status);

  QPointer<SettingsWindowModel> settings_;
  QMetaObject::Connection connections_[4];
  PermissionStatus status_;
  bool changing_server_ = false;
  QString server_;
  bool confirming_uninstall_ = false;
  std::optional<std::string> error_;
};

}  // namespace ostravane_app
