/*
 * Feeds a settings pane with three permission rows and the state of the command-line tool, and
 * carries out the presses of their buttons. Settings that bring permission checks start a loop
 * that reads the status, hands it to set_status and sleeps for a second. set_status drops a status
 * equal to the stored one; otherwise it rebuilds the rows and signals. A press comes back by row
 * key and acts on the stored status without changing it, so its effect shows only after a later
 * check. The command install runs as a task of the app and ends with a check of its own.
 */
#include "ostravane_app_settings/permissions_pane_model.hpp"

#include <QDir>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;
using Case = CommandLineState::Case;

namespace {

constexpr std::string_view kAccessibilitySettings =
    "com.apple.preference.security?Privacy_Accessibility";

QString text(std::string_view key, std::initializer_list<ostravane_platform::TextArg> args = {}) {
  return QString::fromStdString(localized(key, args));
}

// `path` with the home folder as "~".
std::string with_tilde(const std::string& path) {
  // With home "/home/me", "/home/me/bin/tool" becomes "~/bin/tool", while "/home/me2/tool" stays
  // whole because the character after the prefix must be a slash. Testing for equality first keeps
  // that index inside the path. A home of "/" is excluded, or the path "/" would turn into "~".
  const std::string home = QDir::homePath().toStdString();
  if (!home.empty() && home != "/" &&
      (path == home || (path.starts_with(home) && path[home.size()] == '/'))) {
    return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace

// The occupant is looked at only in the not_installed case. Not installed without an occupant and
// unavailable both fall through to the general text at the end.
QString command_line_detail(const CommandLineState& state) {
  if (state.kind == Case::installed) return text("Run ostravane --help in Terminal.");
  if (state.kind == Case::not_installed && state.occupant) {
    const std::string path = with_tilde(*state.occupant);
    return text("Terminal runs %@ now.", {std::string_view(path)});
  }
  return text(
      "Use your spaces from Terminal, scripts and AI agents. Installing asks for your password "
      "once.");
}

// ---- The rows ------------------------------------------------------------------------

void PermissionRowsModel::set_rows(std::vector<Row> rows) {
  // A changed row count resets the whole list, since dataChanged can only report rows that already
  // exist.
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // Row by row, so that the views animate what changed.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& now = rows[i];
    Row& was = rows_[i];
    // Key and icon are not compared, so a list of the same length must keep them at the same
    // positions; a row differing only there would be skipped. show_rows keeps to this by building
    // its rows in a fixed order.
    if (now.on == was.on && now.status == was.status && now.button == was.button &&
        now.title == was.title && now.detail == was.detail) {
      continue;
    }
    // The new row is stored before the signal, because views read it back through data() when
    // told.
    was = now;
    const auto at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
}

int PermissionRowsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PermissionRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KeyRole:
      return row.key;
    case IconRole:
      return row.icon;
    case TitleRole:
      return row.title;
    case DetailRole:
      return row.detail;
    case OnRole:
      return row.on;
    case StatusRole:
      return row.status;
    case ButtonRole:
      return row.button;
    default:
      return {};
  }
}

QHash<int, QByteArray> PermissionRowsModel::roleNames() const {
  return {{KeyRole, "key"}, {IconRole, "icon"},     {TitleRole, "title"},  {DetailRole, "detail"},
          {OnRole, "on"},   {StatusRole, "status"}, {ButtonRole, "button"}};
}

// ---- The pane ------------------------------------------------------------------------

PermissionsPaneModel::PermissionsPaneModel(QObject* parent) : QObject(parent), rows_(this) {
  show_rows();
}

void PermissionsPaneModel::set_settings(SettingsWindowModel* settings) {
  // Setting the same object again must stop here, or it would start another refresh loop beside
  // the running one.
  if (settings == settings_) return;
  settings_ = settings;
  Q_EMIT settingsChanged();
  Q_EMIT accountSharingChanged();
  show_rows();
  if (!settings_ || !settings_->services().permission_checks) return;
  // The window's services outlive its panes; the loop holds no share of
  // the scheduler, whose waits hold the loop.
  static const auto main_queue = std::make_shared<ostravane_kit::MainQueueScheduler>();
  // The loop gets a bare pointer, so the scheduler must outlive each of its waits. That is why the
  // fallback is a static, shared by all panes.
  ostravane_kit::Scheduler* scheduler =
      settings_->services().scheduler ? settings_->services().scheduler.get() : main_queue.get();
  spawn_for(this, refresh(this, settings_->services().permission_checks, scheduler),
            "permissions refresh");
}

boost::asio::awaitable<void> PermissionsPaneModel::refresh(PermissionsPaneModel* self,
                                                           std::shared_ptr<PermissionChecks> checks,
                                                           ostravane_kit::Scheduler* scheduler) {
  // One check at a time: the next starts a second after this one ended.
  // The pane's going ends the loop (its turns are dropped).
  for (;;) {
    self->set_status(co_await PermissionStatus::current(*checks));
    co_await scheduler->sleep(std::chrono::seconds(1));
  }
}

void PermissionsPaneModel::set_status(PermissionStatus status) {
  // The loop calls this after each check, so this test keeps an unchanged status from rebuilding
  // rows and waking listeners every second.
  if (status == status_) return;
  status_ = std::move(status);
  // The rows read status_, so it is stored first; statusChanged comes last, when both are up to
  // date.
  show_rows();
  Q_EMIT statusChanged();
}

void PermissionsPaneModel::show_rows() {
  const SettingsServices* services = settings_ ? &settings_->services() : nullptr;
  PermissionActions* actions = settings_ ? &settings_->app().permission_actions() : nullptr;
  // Key and icon are plain identifiers and stay untranslated, while the other texts go through the
  // localized lookup. A null button becomes an empty string, which means the row offers none.
  const auto row = [](const char* key, const char* icon, const char* title, const char* detail,
                      bool on, const char* on_title, const char* off_title, const char* button) {
    PermissionRowsModel::Row r;
    r.key = QString::fromLatin1(key);
    r.icon = QString::fromLatin1(icon);
    r.title = text(title);
    r.detail = text(detail);
    r.on = on;
    r.status = text(on ? on_title : off_title);
    r.button = button ? text(button) : QString();
    return r;
  };
  // What each button does here: allowing typing has no prompt on this
  // desktop, and no settings panel approves the spaces' folders or grants
  // typing; the notification server is asked directly.
  const bool prompt = actions && actions->can_prompt_for_accessibility();
  const bool extension = actions && actions->can_open_extension_settings();
  const bool ask_notifications = services && services->notifier;
  const auto panel = [&](std::string_view id) {
    return services && services->system_settings && services->system_settings->can_open(id);
  };
  std::vector<PermissionRowsModel::Row> rows;
  // A granted permission offers "Manage" only if its panel can be opened, and a missing one offers
  // "Allow" only if it can be asked for. With notifications off and a notifier present the button
  // reads "Allow"; once on, with no panel to open, it disappears. press repeats these conditions,
  // so change both together.
  rows.push_back(row("accessibility", "accessibility", "Accessibility",
                     "Paste from clipboard history and arrange windows.", status_.accessibility,
                     "Allowed", "Not allowed",
                     status_.accessibility ? (panel(kAccessibilitySettings) ? "Manage" : nullptr)
                                           : (prompt ? "Allow" : nullptr)));
  // One ability serves both states here: opening the extension settings is the way to enable and
  // to manage, so the status only picks the word.
  rows.push_back(row("finder", "externaldrive.badge.checkmark", "Ostravane in Finder",
                     "Make your spaces available in Finder.", status_.finder, "Enabled",
                     "Not enabled", extension ? (status_.finder ? "Manage" : "Enable") : nullptr));
  rows.push_back(row("notifications", "bell", "Notifications",
                     "Tell you when uploads finish, or a teammate saves over your version.",
                     status_.notifications, "Allowed", "Not allowed",
                     status_.notifications
                         ? (panel(ostravane_platform::kNotificationSettings) ? "Manage" : nullptr)
                         : (ask_notifications ? "Allow" : nullptr)));
  rows_.set_rows(std::move(rows));
}

// The keys must match those given in show_rows; an unknown key does nothing. What a press does
// follows the status at that moment, not the label on the button.
void PermissionsPaneModel::press(const QString& key) {
  if (!settings_) return;
  auto& actions = settings_->app().permission_actions();
  const auto& panels = settings_->services().system_settings;
  if (key == u"accessibility") {
    if (status_.accessibility) {
      if (panels) panels->open(kAccessibilitySettings);
    } else if (actions.can_prompt_for_accessibility()) {
      actions.prompt_for_accessibility();
    }
  } else if (key == u"finder") {
    if (actions.can_open_extension_settings()) actions.open_extension_settings();
  } else if (key == u"notifications") {
    if (status_.notifications) {
      if (panels) panels->open(ostravane_platform::kNotificationSettings);
    } else if (settings_->services().notifier) {
      // The answer is dropped: the next check shows it.
      settings_->services().notifier->request_authorization([](bool) {});
    }
  }
}

QString PermissionsPaneModel::command_word() const {
  switch (status_.command_line.kind) {
    case Case::installed:
      return text("Installed");
    case Case::not_installed:
      return text(status_.command_line.occupant ? "Another version" : "Not installed");
    case Case::unavailable:
      return {};
  }
  return {};
}

QString PermissionsPaneModel::command_button() const {
  // Only the not_installed case has something to install. An occupant changes the label, while the
  // press leads to the same install.
  if (status_.command_line.kind != Case::not_installed) return {};
  return text(status_.command_line.occupant ? "Use This Copy" : "Install");
}

bool PermissionsPaneModel::cli_uses_app_account() const {
  if (!settings_) return true;
  // A preference that was never stored counts as on, as does a pane without settings.
  return settings_->prefs().boolean(kCliUsesAppAccount).value_or(true);
}

void PermissionsPaneModel::set_cli_uses_app_account(bool on) {
  // The comparison is with the effective value: switching on while nothing is stored equals the
  // default, so nothing is written and no signal goes out.
  if (!settings_ || on == cli_uses_app_account()) return;
  (void)settings_->prefs().set_bool(kCliUsesAppAccount, on);
  Q_EMIT accountSharingChanged();
}

void PermissionsPaneModel::install() {
  if (!settings_ || !settings_->services().permission_checks) return;
  auto& app = settings_->app();
  // The install (which may ask for the administrator's password) runs to
  // its end also when the pane goes; its check lands in a pane still there.
  spawn_for(&app,
            install_task(QPointer<PermissionsPaneModel>(this), &app,
                         settings_->services().permission_checks),
            "command install");
}

boost::asio::awaitable<void> PermissionsPaneModel::install_task(
    QPointer<PermissionsPaneModel> pane, AppModel* app, std::shared_ptr<PermissionChecks> checks) {
  (void)co_await app->command_line().install();
  auto status = co_await PermissionStatus::current(*checks);
  // The pane may have been destroyed during either wait, which leaves the QPointer null, so it is
  // tested only after the last one.
  if (pane) pane->set_status(std::move(status));
}

}  // namespace ostravane_app
