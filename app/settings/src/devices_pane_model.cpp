/*
 * Lists the devices signed in to the account and signs out others. The pane loads them through the
 * session's core, and DeviceRowsModel turns them into rows for the view. Loading is a task of the
 * pane, while a sign-out is a task of the app model, so that it ends even if the pane goes. A
 * successful sign-out loads the list again; a failure leaves the rows and sets the error line.
 */
#include "ostravane_app_settings/devices_pane_model.hpp"

#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/plan_pane_model.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiDevice;
using ostravane_platform::localized;

QString device_symbol(const std::string& platform) {
  // The platform is compared in lower case, so "macOS" gives the laptop and "Linux" the desktop
  // computer.
  return QString::fromStdString(platform).toLower().contains(QStringLiteral("mac"))
             ? QStringLiteral("laptopcomputer")
             : QStringLiteral("desktopcomputer");
}

QString device_title(const FfiDevice& device) {
  QString title = QString::fromStdString(device.name);
  if (device.current) {
    title +=
        QStringLiteral(" (") + QString::fromStdString(localized("this Mac")) + QStringLiteral(")");
  }
  return title;
}

QString last_seen_text(std::int64_t ms, std::int64_t now_ms) {
  // Both times are in milliseconds; the relative text is worked out once, when the rows are built,
  // and does not age by itself.
  const std::string moment =
      ostravane_platform::named_relative_time(static_cast<double>(ms), static_cast<double>(now_ms));
  return QString::fromStdString(localized("Last seen %@", {std::string_view(moment)}));
}

// ---- The rows --------------------------------------------------------------------------

void DeviceRowsModel::set_devices(const std::vector<FfiDevice>& devices, std::int64_t now_ms) {
  // The rows are replaced as a whole between the reset calls, so a view keeps no index into the
  // old ones.
  beginResetModel();
  rows_.clear();
  for (const auto& device : devices) {
    // Revoked devices get no row, so the row count can be smaller than the device count.
    if (device.revoked) continue;
    Row row;
    row.id = QString::fromStdString(device.id);
    row.title = device_title(device);
    // Without a time the detail stays empty.
    if (device.last_seen_ms) row.detail = last_seen_text(*device.last_seen_ms, now_ms);
    row.symbol = device_symbol(device.platform);
    // The device in use cannot be signed out from its own row.
    row.sign_out = !device.current;
    rows_.push_back(std::move(row));
  }
  endResetModel();
}

int DeviceRowsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent has a count of 0.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DeviceRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case DeviceIdRole:
      return row.id;
    case TitleRole:
      return row.title;
    case DetailRole:
      return row.detail;
    case SymbolRole:
      return row.symbol;
    case SignOutRole:
      return row.sign_out;
    default:
      return {};
  }
}

QHash<int, QByteArray> DeviceRowsModel::roleNames() const {
  return {{DeviceIdRole, "deviceId"},
          {TitleRole, "title"},
          {DetailRole, "detail"},
          {SymbolRole, "symbol"},
          {SignOutRole, "canSignOut"}};
}

// ---- The pane --------------------------------------------------------------------------

DevicesPaneModel::DevicesPaneModel(QObject* parent) : QObject(parent), rows_(this) {}

void DevicesPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  // Sent before the load, which may return at once when nobody is signed in.
  Q_EMIT settingsChanged();
  load();
}

QString DevicesPaneModel::error_text() const {
  // The error is kept untranslated and looked up on each read.
  return error_ ? QString::fromStdString(localized(*error_)) : QString();
}

void DevicesPaneModel::set_error(std::optional<std::string> error) {
  error_ = std::move(error);
  Q_EMIT changed();
}

void DevicesPaneModel::load() {
  if (!settings_ || !settings_->app().signed_in()) return;
  // The task gets its own share of the session, so a change of session in the app model does not
  // take it away during the request.
  spawn_for(this, load_task(this, settings_->app().session()), "devices load");
}

boost::asio::awaitable<void> DevicesPaneModel::load_task(
    DevicesPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session) {
  auto devices = co_await session->core().devices();
  if (!devices) {
    // The devices and rows of the last successful load stay in place under the error.
    self->set_error(error_message(devices.error()));
    co_return;
  }
  self->devices_ = std::move(*devices);
  // The settings may have been unset during the request, so they are tested again; the clock then
  // counts as 0.
  self->rows_.set_devices(self->devices_, self->settings_ ? settings_now_ms(*self->settings_) : 0);
  // Clears an earlier error and emits changed() for the new devices as well.
  self->set_error(std::nullopt);
}

void DevicesPaneModel::signOut(const QString& id) {
  if (!settings_ || !settings_->app().signed_in()) return;
  auto& app = settings_->app();
  // The device is signed out also when the tab goes meanwhile; only the
  // reload and the red line belong to a tab still there.
  spawn_for(&app, sign_out_task(QPointer<DevicesPaneModel>(this), app.session(), id.toStdString()),
            "device sign-out");
}

boost::asio::awaitable<void> DevicesPaneModel::sign_out_task(
    QPointer<DevicesPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string id) {
  auto done = co_await session->core().revoke_device(std::move(id));
  // The pane may have gone during the request. This test comes before its first use; the
  // revocation itself needs only the session and the id.
  if (!pane) co_return;
  if (!done) {
    pane->set_error(error_message(done.error()));
    co_return;
  }
  // The row is not taken out by hand; the fresh list decides what is shown.
  pane->load();
}

}  // namespace ostravane_app
