#pragma once
// The Devices tab of the Advanced pane: the devices signed in to the
// account, where any other one can be signed out. The list loads when the
// tab is shown (a task of the tab's); a sign-out runs to its end also when
// the tab goes, and reloads the list once it succeeded. Revoked devices are
// not listed; this device is marked and has no Sign Out. Signed out,
// nothing is asked. The red line holds the last failure until a load
// succeeds. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// "laptopcomputer" when the platform, in lower case, contains "mac", else
// "desktopcomputer".
QString device_symbol(const std::string& platform);
// The name, with " (this Mac)" for the device this runs on.
QString device_title(const ostravane_ffi::FfiDevice& device);
// "Last seen " and the moment relative to `now_ms`, in named wide units
// ("Last seen yesterday", "Last seen 2 hours ago").
QString last_seen_text(std::int64_t ms, std::int64_t now_ms);

// The listed devices: id, title, the last-seen detail (empty without one),
// the symbol, and whether it has Sign Out.
class DeviceRowsModel : public SettingsListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { DeviceIdRole = Qt::UserRole + 1, TitleRole, DetailRole, SymbolRole, SignOutRole };
  using SettingsListModel::SettingsListModel;

  void set_devices(const std::vector<ostravane_ffi::FfiDevice>& devices, std::int64_t now_ms);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Row {
    QString id, title, detail, symbol;
    bool sign_out = false;
  };
  std::vector<Row> rows_;
};

class DevicesPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(ostravane_app::DeviceRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)

 public:
  explicit DevicesPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  // The tab is shown: the list loads.
  void set_settings(SettingsWindowModel* settings);

  const std::vector<ostravane_ffi::FfiDevice>& devices() const { return devices_; }
  DeviceRowsModel* rows() { return &rows_; }
  const std::optional<std::string>& error() const { return error_; }
  QString error_text() const;

  void load();
  // "Sign Out" on the device `id`, without asking.
  Q_INVOKABLE void signOut(const QString& id);

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  static boost::asio::awaitable<void> load_task(
      DevicesPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session);
  static boost::asio::awaitable<void> sign_out_task(
      QPointer<DevicesPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string id);
  void set_error(std::optional<std::string> error);

  QPointer<SettingsWindowModel> settings_;
  std::vector<ostravane_ffi::FfiDevice> devices_;
  std::optional<std::string> error_;
  DeviceRowsModel rows_;
};

}  // namespace ostravane_app
