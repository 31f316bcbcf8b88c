/*
 * Shows which permissions are granted and starts the action behind each row's button. While the
 * page shows, a loop reads the status, stores it and sleeps. A changed status goes through
 * permission_rows into the list model, which signals the rows that differ. Some presses add a read
 * of their own so that the result shows sooner. The loop carries a generation number, and raising
 * the member ends it at its next check.
 */
#include "ostravane_app_onboarding/permissions_model.hpp"

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/general_pane_model.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using Case = CommandLineState::Case;

// Builds the rows from the status. The flag at the end of a row says whether its button can do
// anything, so it follows what the actions and the notifier support.
std::vector<PermissionRow> permission_rows(const PermissionStatus& status,
                                           const PermissionActions& actions, bool can_notify) {
  std::vector<PermissionRow> rows;
  rows.push_back({"finder", "Ostravane in Finder", "Your spaces as locations in Finder's sidebar.",
                  status.finder, "Enabled", "Open Settings",
                  actions.can_open_extension_settings()});
  rows.push_back({"notifications", "Notifications",
                  "When a teammate saves over your version, or comments.", status.notifications,
                  "Granted", "Allow", can_notify});
  rows.push_back({"accessibility", "Accessibility",
                  "Paste from clipboard history and arrange windows.", status.accessibility,
                  "Granted", "Allow", actions.can_prompt_for_accessibility()});
  rows.push_back({"atLogin", "Open at login", "Ostravane is always one keystroke away.",
                  status.at_login, "Enabled", "Enable", true});
  // The row is left out where the command line is unavailable. It has to stay last: set_rows
  // compares by position, and a row that comes or goes at the end leaves the others in place.
  if (status.command_line.kind != Case::unavailable) {
    rows.push_back({"commandLine", "Command line",
                    "Use your spaces from Terminal, scripts and AI agents.",
                    status.command_line.kind == Case::installed, "Installed", "Install", true});
  }
  return rows;
}

// ---- The rows ------------------------------------------------------------------------

void PermissionRowList::set_rows(std::vector<PermissionRow> rows) {
  // A different count means that the command line row came or went, and the whole list is reset.
  // With an equal count the changed rows are signalled singly, so a view can keep its items.
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const auto at = index(static_cast<int>(i));
    // No roles are named, which tells views that all of the row's roles may have changed.
    Q_EMIT dataChanged(at, at);
  }
}

// The list is flat: a valid parent is a row, and rows have no children.
int PermissionRowList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PermissionRowList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const PermissionRow& row = rows_[static_cast<std::size_t>(index.row())];
  // Rows hold the untranslated keys and are translated when read, so comparing rows does not
  // depend on the language.
  const auto text = [](const std::string& key) {
    return QString::fromStdString(ostravane_platform::localized(key));
  };
  switch (role) {
    case KeyRole:
      return QString::fromStdString(row.key);
    case TitleRole:
      return text(row.title);
    case DetailRole:
      return text(row.detail);
    case DoneRole:
      return row.done;
    case DoneTitleRole:
      return text(row.done_title);
    case ActionTitleRole:
      return text(row.action_title);
    case ActionShownRole:
      return row.action_shown;
    default:
      return {};
  }
}

QHash<int, QByteArray> PermissionRowList::roleNames() const {
  return {{KeyRole, "key"},
          {TitleRole, "title"},
          {DetailRole, "detail"},
          {DoneRole, "done"},
          {DoneTitleRole, "doneTitle"},
          {ActionTitleRole, "actionTitle"},
          {ActionShownRole, "actionShown"}};
}

// ---- The page ------------------------------------------------------------------------

PermissionsModel::PermissionsModel(QObject* parent) : QObject(parent), rows_(this) {}

PermissionsModel::~PermissionsModel() = default;

void PermissionsModel::set_context(OnboardingContext* context) {
  if (context == context_) return;
  // Ends the loop of the old context before the pointer changes. It also clears showing_, so shown
  // has to be called again to start reading from the new context.
  hidden();
  context_ = context;
  picker_.reset();
  if (context_) {
    // The picker is built on this context's app and preferences, so it is made anew with each
    // context.
    picker_ = std::make_unique<HotKeyPickerModel>(context_->app(), context_->prefs());
    show_rows();
  }
  Q_EMIT contextChanged();
}

QObject* PermissionsModel::hot_key() const { return picker_.get(); }

void PermissionsModel::shown() {
  if (!context_ || showing_) return;
  showing_ = true;
  // The number is raised before the loop starts. If shown starts loop 1, hidden raises the number
  // to 2 and the next shown starts loop 3, then loop 1 finds itself outdated when it wakes, and
  // two loops do not go on side by side.
  if (context_->permission_checks()) spawn_for(this, poll(++generation_), "permissions read");
}

void PermissionsModel::hidden() {
  showing_ = false;
  ++generation_;
}

boost::asio::awaitable<void> PermissionsModel::poll(int generation) {
  auto current = [this, generation] { return context_ && generation == generation_; };
  while (current()) {
    auto checks = context_->permission_checks();
    auto status = co_await PermissionStatus::current(*checks);
    // The page may have been hidden or given another context during the read, so an outdated
    // answer is dropped here. The check after the sleep is the loop's own condition.
    if (!current()) co_return;
    set_status(std::move(status));
    co_await context_->scheduler().sleep(kReadPeriod);
  }
}

// A single read outside the loop, so that a press need not wait for the rest of kReadPeriod. It is
// not tied to a generation.
boost::asio::awaitable<void> PermissionsModel::refresh() {
  if (!context_) co_return;
  auto checks = context_->permission_checks();
  if (!checks) co_return;
  // Whichever read ends last, this or the loop's, shows.
  auto status = co_await PermissionStatus::current(*checks);
  set_status(std::move(status));
}

// Takes the app and a guarded pointer instead of using the page directly, because the page may be
// destroyed while the install runs. In that case the pointer is null and the refresh is skipped.
boost::asio::awaitable<void> PermissionsModel::install_then_refresh(
    AppModel* app, QPointer<PermissionsModel> page) {
  // A failed or refused install leaves the button; the read shows the truth.
  (void)co_await app->command_line().install();
  if (page) spawn_for(page.data(), page->refresh(), "permissions refresh");
}

void PermissionsModel::press(const QString& key) {
  if (!context_) return;
  AppModel& app = context_->app();
  PermissionActions& actions = app.permission_actions();
  // The settings and the prompt change nothing here at once: the loop's
  // next read shows what the person allowed.
  if (key == u"finder") {
    // The same condition decides whether the row shows its button, so a press that arrives anyway
    // does nothing.
    if (actions.can_open_extension_settings()) actions.open_extension_settings();
  } else if (key == u"accessibility") {
    if (actions.can_prompt_for_accessibility()) actions.prompt_for_accessibility();
  } else if (key == u"notifications") {
    if (auto notifier = context_->notifier()) {
      // The answer is dropped; the read after it shows the state.
      notifier->request_authorization([self = QPointer<PermissionsModel>(this)](bool) {
        // The answer may come after the page is gone. The guarded pointer is then null, and no
        // read is started.
        if (self) spawn_for(self.data(), self->refresh(), "permissions refresh");
      });
    }
  } else if (key == u"atLogin") {
    app.set_launch_at_login(true);
    spawn_for(this, refresh(), "permissions refresh");
  } else if (key == u"commandLine") {
    // The install (which may ask for an administrator) runs to its end also
    // when the page goes.
    spawn_for(&app, install_then_refresh(&app, QPointer<PermissionsModel>(this)),
              "command install");
  }
}

void PermissionsModel::set_status(PermissionStatus status) {
  // Most reads of the loop find nothing new. Stopping here spares the views a signal in every
  // period.
  if (status == status_) return;
  status_ = std::move(status);
  show_rows();
  Q_EMIT statusChanged();
}

void PermissionsModel::show_rows() {
  if (!context_) return;
  // Also called on a change of context, where the status may be the same but the available actions
  // differ.
  rows_.set_rows(permission_rows(status_, context_->app().permission_actions(),
                                 context_->notifier() != nullptr));
}

}  // namespace ostravane_app
