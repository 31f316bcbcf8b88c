/*
 * Shows the server, its connection state, the permission status and the logs folder, and carries
 * out a server change, a re-check and the uninstall. The server texts are worked out from the app
 * model at each read, and its signals are simply passed on as changed. The permission status is
 * fetched by a coroutine and stored through set_status. The re-check and the uninstall are started
 * for the app model instead of the pane, so that they can go on when the pane is gone.
 */
#include "ostravane_app_settings/advanced_pane_model.hpp"

#include <QDir>
#include <QUrl>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/workspace_pane_model.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;
using Kind = ostravane_kit::SyncState::Kind;

namespace {

QString tr_text(std::string_view key,
                std::initializer_list<ostravane_platform::TextArg> args = {}) {
  return QString::fromStdString(localized(key, args));
}

}  // namespace

ServerStatus server_status(bool signed_in, const ostravane_kit::SyncState& state) {
  // Sign-in is tested first: a signed-out user reads "Not signed in" even while the server is
  // unreachable. Past that, any state other than the two tested here counts as good.
  if (!signed_in) return {tr_text("Not signed in"), false};
  if (state.kind() == Kind::server_unreachable) return {tr_text("Can't connect"), false};
  if (state.kind() == Kind::offline) return {tr_text("Offline"), false};
  return {tr_text("Signed in"), true};
}

QString server_detail(const std::string& url) {
  // Scheme, port and path are dropped. Text in which QUrl finds no host, such as a bare
  // "myserver", is shown whole.
  const QUrl parsed(QString::fromStdString(url));
  const QString host = parsed.isValid() ? parsed.host() : QString();
  return host.isEmpty() ? QString::fromStdString(url) : host;
}

QString uninstall_message(std::uint64_t pending_uploads) {
  QString message = tr_text(
      "Ostravane signs out, leaves Finder, removes its data from this Mac and moves itself to the "
      "Trash. Files in your Ostravane account stay safe.");
  // The data directory holds the uploads still queued: they go with it.
  if (pending_uploads == 1) {
    // The leading space belongs to the text key and parts this sentence from the one before, so
    // translations have to keep it.
    message += tr_text(" 1 change hasn't finished uploading; it is deleted too.");
  } else if (pending_uploads > 1) {
    message += tr_text(" %lld changes haven't finished uploading; they are deleted too.",
                       {static_cast<std::int64_t>(pending_uploads)});
  }
  return message;
}

AdvancedPaneModel::AdvancedPaneModel(QObject* parent) : QObject(parent) {}

void AdvancedPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  // On the first call these connections are still empty; disconnecting an empty one does nothing,
  // so no test is needed.
  for (auto& c : connections_) disconnect(c);
  settings_ = settings;
  Q_EMIT settingsChanged();
  // Sent before the null test, so that a pane that lost its window reads its texts again and shows
  // them empty.
  Q_EMIT changed();
  if (!settings_) return;
  auto& app = settings_->app();
  const auto emit_changed = [this] { Q_EMIT changed(); };
  connections_[0] = connect(&app, &AppModel::userChanged, this, emit_changed);
  connections_[1] = connect(&app, &AppModel::syncStateChanged, this, emit_changed);
  connections_[2] = connect(&app, &AppModel::serverURLChanged, this, emit_changed);
  connections_[3] = connect(&app, &AppModel::syncStatusChanged, this, emit_changed);
  if (auto checks = settings_->services().permission_checks) {
    spawn_for(this, status_task(this, std::move(checks)), "advanced status");
  }
}

// Holding the checks by shared_ptr keeps them alive during the wait, whatever the window's
// services do meanwhile.
boost::asio::awaitable<void> AdvancedPaneModel::status_task(
    AdvancedPaneModel* self, std::shared_ptr<PermissionChecks> checks) {
  self->set_status(co_await PermissionStatus::current(*checks));
}

void AdvancedPaneModel::set_status(PermissionStatus status) {
  status_ = std::move(status);
  Q_EMIT changed();
}

QString AdvancedPaneModel::server_detail_text() const {
  return settings_ ? server_detail(settings_->app().server_url()) : QString();
}

QString AdvancedPaneModel::server_status_text() const {
  if (!settings_) return {};
  auto& app = settings_->app();
  return server_status(app.user().has_value(), app.sync_state()).text;
}

bool AdvancedPaneModel::server_good() const {
  if (!settings_) return false;
  auto& app = settings_->app();
  return server_status(app.user().has_value(), app.sync_state()).good;
}

QString AdvancedPaneModel::logs_detail() const {
  const QString logs =
      QString::fromStdString((ostravane_kit::OstravaneConfig::data_directory() / "Logs").string());
  const QString home = QDir::homePath();
  // With home "/home/me", "/home/me/data/Logs" becomes "~/data/Logs". The added slash keeps
  // "/home/me2/Logs" from matching. An empty home or "/" leaves the path whole.
  if (!home.isEmpty() && home != u"/" && (logs == home || logs.startsWith(home + u'/'))) {
    return QStringLiteral("~") + logs.mid(home.size());
  }
  return logs;
}

void AdvancedPaneModel::showLogs() {
  if (!settings_ || !settings_->services().workspace) return;
  const auto logs = ostravane_kit::OstravaneConfig::data_directory() / "Logs";
  (void)settings_->services().workspace->open(
      QUrl::fromLocalFile(QString::fromStdString(logs.string())));
}

void AdvancedPaneModel::recheck() {
  if (!settings_) return;
  auto& app = settings_->app();
  // The pane goes in as a QPointer because this task may outlive it; null checks are dealt with
  // inside the task.
  spawn_for(&app,
            recheck_task(QPointer<AdvancedPaneModel>(this), &app,
                         settings_->services().permission_checks),
            "advanced re-check");
}

boost::asio::awaitable<void> AdvancedPaneModel::recheck_task(
    QPointer<AdvancedPaneModel> pane, AppModel* app, std::shared_ptr<PermissionChecks> checks) {
  if (checks) {
    auto status = co_await PermissionStatus::current(*checks);
    // The pane may have gone during the wait. Its status is then dropped, but the spaces below are
    // still refreshed.
    if (pane) pane->set_status(std::move(status));
  }
  // The refresh has to finish first: the next line reads spaces() afterwards and so applies the
  // new list, not the one from before the re-check.
  co_await app->refresh_spaces();
  co_await app->apply_spaces(app->spaces());
}

void AdvancedPaneModel::startChange() {
  if (!settings_) return;
  // The field starts from the address in use, so confirming it untouched ends in changeServer
  // without a write.
  server_ = QString::fromStdString(settings_->app().server_url());
  changing_server_ = true;
  Q_EMIT changed();
}

void AdvancedPaneModel::cancelChange() {
  changing_server_ = false;
  Q_EMIT changed();
}

void AdvancedPaneModel::set_server(const QString& text) {
  // Equal text emits nothing, which keeps a field bound both ways from echoing its own edit.
  if (text == server_) return;
  server_ = text;
  Q_EMIT changed();
}

// Spaces and tabs alone do not count as an address. Trimming serves this test only; server_ itself
// stays untrimmed.
bool AdvancedPaneModel::can_change() const { return !trim_blanks(server_).isEmpty(); }

QString AdvancedPaneModel::sheet_explanation() const {
  // Signing in again is mentioned only to someone who is signed in now.
  if (settings_ && settings_->app().user()) {
    return tr_text(
        "You'll sign in again there. Only change this if your team runs its own Ostravane "
        "server.");
  }
  return tr_text("Only change this if your team runs its own Ostravane server.");
}

void AdvancedPaneModel::changeServer() {
  if (!settings_ || !can_change()) return;
  // The sheet closes before the outcome is known, so a refusal shows in the pane through
  // error_text.
  changing_server_ = false;
  Q_EMIT changed();
  const std::string typed = server_.toStdString();
  // An address equal to the current one is not written again.
  if (typed == settings_->app().server_url()) return;
  // As typed. An address the configuration refuses changes nothing; the red
  // line says why.
  auto changed = settings_->app().set_server_url(typed);
  error_ = changed ? std::nullopt : std::optional(changed.error().message());
  Q_EMIT this->changed();
}

QString AdvancedPaneModel::error_text() const {
  // error_ keeps the message untranslated and uses it as the text key, so translation happens at
  // each read.
  return error_ ? QString::fromStdString(localized(*error_)) : QString();
}

void AdvancedPaneModel::startUninstall() {
  confirming_uninstall_ = true;
  Q_EMIT changed();
}

void AdvancedPaneModel::cancelUninstall() {
  confirming_uninstall_ = false;
  Q_EMIT changed();
}

QString AdvancedPaneModel::uninstall_message_text() const {
  std::uint64_t pending = 0;
  // Without a sync status the count stays 0, and the message then says nothing of unfinished
  // uploads.
  if (settings_ && settings_->app().sync_status()) {
    pending = settings_->app().sync_status()->pending_uploads;
  }
  return uninstall_message(pending);
}

void AdvancedPaneModel::confirmUninstall() {
  confirming_uninstall_ = false;
  Q_EMIT changed();
  if (!settings_) return;
  auto& app = settings_->app();
  // Started for the app model, since the work has to continue even if this pane closes first.
  spawn_for(&app, app.reset_and_quit(), "uninstall");
}

}  // namespace ostravane_app
