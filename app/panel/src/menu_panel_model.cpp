/*
 * Turns the application model's spaces, transfers, activity and sync state into the menu panel's
 * short lists and texts, and carries the panel's clicks back to that model. The application
 * model's change signals are passed on as the panel's own, and the lists are computed from it
 * afresh at each read. Opening starts a coroutine that refreshes notifications and then activity;
 * closing raises that run's stop flag and records the newest activity as seen. Actions that leave
 * the panel close it first and run after a short delay, provided the panel's model still exists.
 */
#include "ostravane_app_panel/menu_panel_model.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <set>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiActivity;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiTransfer;
using ostravane_kit::SyncState;
using ostravane_platform::localized;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace menu_panel {

// Paused and failed transfers stay, as does any state but the two named. The order is kept and
// nothing is cut here; TransferListModel cuts to its row limit, so the header can still judge the
// whole list.
std::vector<FfiTransfer> menu_transfers(const std::vector<FfiTransfer>& transfers) {
  std::vector<FfiTransfer> out;
  for (const auto& t : transfers) {
    if (t.state != "done" && t.state != "cancelled") out.push_back(t);
  }
  return out;
}

// A single upload is enough for "Uploading", however many downloads stand beside it. An empty list
// gives "Downloading".
std::string transfers_header(const std::vector<FfiTransfer>& listed) {
  const bool up = std::ranges::any_of(listed, [](const auto& t) { return t.direction == "up"; });
  return localized(up ? "Uploading" : "Downloading");
}

// The first entry met for a space and name wins, then the user's own changes give way to other
// people's. In one space, [A by me, A by Other, B by Other] first becomes [A by me, B by Other]
// and then [B by Other]: the older change to A does not come back.
std::vector<FfiActivity> menu_activity(const std::vector<FfiActivity>& activity) {
  std::set<std::string> met;
  std::vector<FfiActivity> kept;
  for (const auto& a : activity) {
    if (met.insert(a.space_id + "/" + a.name).second) kept.push_back(a);
  }
  std::vector<FfiActivity> others;
  for (const auto& a : kept) {
    if (!a.by_me) others.push_back(a);
  }
  // If the user made all the kept changes, they are shown rather than an empty list. The cut comes
  // last, so dropped entries do not use up rows.
  std::vector<FfiActivity> out = others.empty() ? std::move(kept) : std::move(others);
  if (out.size() > kActivityRows) out.resize(kActivityRows);
  return out;
}

// A seen time of 0 means none was recorded yet, and then nothing is fresh. The comparison is
// strict: with 1000 seen, an entry at 1000 is old and one at 1001 is fresh.
bool fresh(const FfiActivity& activity, double seen_ms) {
  return seen_ms > 0 && !activity.by_me && static_cast<double>(activity.at_ms) > seen_ms;
}

std::string recent_header(int unread) {
  if (unread < 1) return localized("Recent");
  return localized("Recent · %lld new", {std::int64_t{unread}});
}

std::string_view dot_colour(SyncState::Kind kind) {
  switch (kind) {
    case SyncState::Kind::up_to_date:
      return "success";
    case SyncState::Kind::uploading:
    case SyncState::Kind::downloading:
    case SyncState::Kind::connecting:
      return "blue";
    case SyncState::Kind::failed:
      return "danger";
    case SyncState::Kind::server_unreachable:
    case SyncState::Kind::paused:
    case SyncState::Kind::offline:
      return "warning";
    case SyncState::Kind::signed_out:
      return "gray";
  }
  // Reached for a value outside the cases above. With no default label, a compiler can warn when a
  // new kind is left out of the switch.
  return "gray";
}

// Nothing stored and a stored text that matches no choice both end in the same default,
// option_space.
std::string shortcut_label(const std::optional<std::string>& stored) {
  const auto choice = stored ? ostravane_platform::hot_key_choice(*stored) : std::nullopt;
  return localized(hot_key_label(choice.value_or(ostravane_platform::HotKeyChoice::option_space)));
}

std::string version_text(const std::optional<std::string>& version) {
  // The string made by value_or lives until the end of this whole expression, so the view into it
  // stays valid during the call.
  return localized("Version %@", {std::string_view(version.value_or("–"))});
}

// Capitalises each word and lowers the rest: "space-ADMIN" becomes "Space-Admin". Only ASCII
// letters change, so the bytes of other UTF-8 characters pass through untouched. The result is
// what gets looked up for translation, so the catalogue's keys must be written in this form.
std::string role_label(std::string_view role) {
  std::string text(role);
  bool word_start = true;
  for (char& c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    word_start = c == ' ' || c == '\t' || c == '-' || c == '_';
  }
  return localized(text);
}

// Identifies a row across rebuilds. Two entries equal in all four parts share a key, which
// RowListModel meets by resetting the whole list instead of updating it row by row.
std::string activity_key(const FfiActivity& a) {
  return a.space_id + "/" + a.node_id + "/" + a.op + "/" + std::to_string(a.at_ms);
}

}  // namespace menu_panel

MenuPanelModel::MenuPanelModel(AppModel& app, MenuPanelServices services, QObject* parent)
    : QObject(parent),
      app_(app),
      services_(std::move(services)),
      alive_(std::make_shared<MenuPanelModel*>(this)) {
  // close_panel_then_run uses the scheduler without a check, so one must be in place from here on.
  if (!services_.scheduler)
    services_.scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();
  const auto relay = [this](auto from, std::initializer_list<void (MenuPanelModel::*)()> to) {
    for (auto signal : to) connect(&app_, from, this, signal);
  };
  using M = MenuPanelModel;
  // Another user, or none, can change everything the panel shows, so all the lists are announced
  // along with the header.
  relay(&AppModel::userChanged,
        {&M::headerChanged, &M::spacesChanged, &M::transfersChanged, &M::activityChanged});
  relay(&AppModel::syncStateChanged, {&M::headerChanged});
  relay(&AppModel::syncStatusChanged, {&M::headerChanged});
  relay(&AppModel::preferencesChanged, {&M::headerChanged});
  relay(&AppModel::lastErrorChanged, {&M::errorChanged});
  relay(&AppModel::spacesChanged, {&M::spacesChanged});
  relay(&AppModel::transfersChanged, {&M::transfersChanged});
  relay(&AppModel::activityChanged, {&M::activityChanged});
  relay(&AppModel::notificationsChanged, {&M::activityChanged});
  // Freshness is measured against the seen time, so ActivityListModel, which follows
  // activityChanged, has to rebuild when that time moves.
  connect(this, &M::seenMsChanged, this, &M::activityChanged);
  // Signing in while the panel is open starts the refresh again for the new user; shown() stops
  // the run before it.
  connect(&app_, &AppModel::userChanged, this, [this] {
    if (open_ && app_.user()) shown();
  });
}

// Delayed actions and a suspended show_task hold plain pointers to this object. Clearing the one
// and raising the other keeps both from touching it later.
MenuPanelModel::~MenuPanelModel() {
  *alive_ = nullptr;
  if (task_) *task_ = true;
}

std::int64_t MenuPanelModel::now_ms() const {
  if (services_.now_ms) return services_.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Prefs MenuPanelModel::prefs() const { return services_.prefs ? *services_.prefs : Prefs::shared(); }

Prefs MenuPanelModel::standard_prefs() const {
  return services_.standard_prefs ? *services_.standard_prefs : Prefs::standard();
}

// ---- Opening and closing ------------------------------------------------------

void MenuPanelModel::shown() {
  open_ = true;
  // Each run has a flag of its own. Raising the old one before making another leaves at most one
  // run that may still act on the panel.
  if (task_) *task_ = true;
  task_ = std::make_shared<bool>(false);
  // Spawned for the app model, whose coroutines it awaits and which do not
  // check that the model is still there: no turn runs once the model is
  // gone, whichever of the two goes first. The panel's own state is reached
  // only through the stop flag, which the panel raises when it goes.
  spawn_for(&app_, show_task(this, task_), "panel shown");
}

// A coroutine's parameters are copied into its frame, so `stop` outlives the panel. The model's
// pointer must be fetched through self() again after each co_await, as the panel may have closed
// or gone meanwhile.
boost::asio::awaitable<void> MenuPanelModel::show_task(MenuPanelModel* model,
                                                       std::shared_ptr<bool> stop) {
  // Each step first checks that the panel is still open and there (its
  // destructor raises `stop`); the task ends with the app model.
  auto self = [&]() -> MenuPanelModel* { return *stop ? nullptr : model; };
  if (auto* m = self()) {
    m->app_.refresh_cache_info();
  } else {
    co_return;
  }
  if (auto* m = self()) {
    co_await m->app_.refresh_notifications();
  } else {
    co_return;
  }
  if (auto* m = self()) {
    co_await m->app_.refresh_activity();
  } else {
    co_return;
  }
  auto* m = self();
  if (m == nullptr) co_return;
  // Without a recorded time, what is already there counts as seen. An empty list stores 1 rather
  // than 0, since fresh() takes 0 as "never recorded" and would mark no later entry.
  if (m->seen_ms() == 0) {
    const auto& activity = m->app_.activity();
    m->set_seen_ms(activity.empty() ? 1.0 : static_cast<double>(activity.front().at_ms));
  }
  // set_seen_ms emits a signal whose slots may run at once, so the flag is dropped only if it is
  // still this run's own.
  if (m->task_ == stop) m->task_.reset();
}

void MenuPanelModel::hidden() {
  open_ = false;
  if (task_) *task_ = true;
  task_.reset();
  const auto& activity = app_.activity();
  if (activity.empty()) return;
  const double newest = static_cast<double>(activity.front().at_ms);
  // The front entry is taken as the newest. The seen time moves only forward here, so a shorter or
  // older list does not make read entries fresh again.
  if (newest > seen_ms()) set_seen_ms(newest);
}

// The actions capture `this`, so the delayed call first checks through a weak pointer that the
// model is still there. Without a close_panel service the action still runs after the delay.
void MenuPanelModel::close_panel_then_run(std::function<void()> action) {
  if (services_.close_panel) services_.close_panel();
  services_.scheduler->after(
      menu_panel::kCloseDelay,
      [alive = std::weak_ptr<MenuPanelModel*>(alive_), action = std::move(action)] {
        if (auto held = alive.lock(); held && *held) action();
      });
}

// The search panel is shown before it is asked for its launcher. If either is missing, the route
// is dropped and no more happens.
void MenuPanelModel::show_launcher(const LauncherRoute& route) {
  app_.show_search_panel();
  if (auto* panel = app_.search_panel()) {
    if (auto* launcher = panel->launcher()) launcher->show(route);
  }
}

double MenuPanelModel::seen_ms() const {
  const double ms = standard_prefs().number(menu_panel::kSeenKey).value_or(0);
  // A stored NaN or infinity counts as nothing seen. NaN would make each later comparison false,
  // so the seen time could not move on.
  return std::isfinite(ms) ? ms : 0;
}

void MenuPanelModel::set_seen_ms(double ms) {
  // An unchanged time emits nothing, which spares the activity list a rebuild.
  if (ms == seen_ms()) return;
  (void)standard_prefs().set_number(menu_panel::kSeenKey, ms);
  emit seenMsChanged();
}

// ---- The controls ---------------------------------------------------------------

void MenuPanelModel::openSearch() {
  close_panel_then_run([this] { app_.show_search_panel(); });
}

void MenuPanelModel::openSettings() {
  close_panel_then_run([this] { app_.open_settings(std::nullopt); });
}

void MenuPanelModel::dismissError() { app_.dismiss_error(); }

void MenuPanelModel::signIn() { app_.open_onboarding(); }

void MenuPanelModel::quit() {
  if (services_.quit) {
    services_.quit();
  } else {
    QCoreApplication::quit();
  }
}

void MenuPanelModel::showAll(const QString& route) {
  using Kind = LauncherRoute::Kind;
  Kind kind = Kind::root;
  if (route == "spaces") {
    kind = Kind::spaces;
  } else if (route == "uploads") {
    kind = Kind::uploads;
  } else if (route == "activity") {
    kind = Kind::activity;
  } else {
    // An unknown route returns before the panel is closed, so the click has no effect.
    return;
  }
  close_panel_then_run([this, kind] { show_launcher(LauncherRoute::of(kind)); });
}

void MenuPanelModel::open_space(const FfiSpace& space) {
  // The space is captured by value, because the list it came from may change during the delay.
  close_panel_then_run([this, space] {
    spawn_for(&app_, app_.reveal_space(space), "reveal space");
    (void)prefs().set_bool(menu_panel::kBrowseStep, true);
  });
}

// Downloads are ignored, matching the list, which gives them no buttons. Any state other than
// "paused" is sent to pause_transfer.
void MenuPanelModel::toggle_transfer(const FfiTransfer& transfer) {
  if (transfer.direction != "up") return;
  if (transfer.state == "paused") {
    app_.resume_transfer(transfer.id);
  } else {
    app_.pause_transfer(transfer.id);
  }
}

void MenuPanelModel::cancel_transfer(const FfiTransfer& transfer) {
  // The same condition as the row's "cancellable" role, checked again because the call can come
  // without the button.
  if (transfer.direction != "up" || !transfer.cancellable) return;
  app_.cancel_transfer(transfer.id);
}

void MenuPanelModel::open_activity(const FfiActivity& change) {
  if (change.op == "node.deleted") return;
  close_panel_then_run([this, change] {
    // A folder is revealed; a file goes through the link handler with a link to its versions.
    if (change.is_dir) {
      app_.reveal(change.space_id, change.node_id);
    } else {
      const ostravane_kit::OstravaneLink link{change.space_id, change.node_id,
                                              ostravane_kit::OstravaneLink::Action::versions};
      app_.handle(link.url(), LinkOrigin::app);
    }
  });
}

void MenuPanelModel::reveal(const QString& spaceId, const QString& nodeId) {
  if (nodeId.isEmpty()) return;
  app_.reveal(spaceId.toStdString(), nodeId.toStdString());
}

void MenuPanelModel::refreshTimes() {
  ++clock_;
  emit clockChanged();
}

// The clock is not used in the result. A QML binding that passes it is evaluated again when
// refreshTimes raises it, and so reads the current time.
QString MenuPanelModel::relativeTime(double atMs, int /*clock*/) const {
  return q(relative_time(static_cast<std::int64_t>(atMs), now_ms()));
}

// ---- What the panel shows ---------------------------------------------------------

std::vector<FfiSpace> MenuPanelModel::menu_spaces() const {
  const auto& spaces = app_.spaces();
  // The minimum keeps the end iterator within a list shorter than the row limit.
  return {spaces.begin(), spaces.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(spaces.size(), menu_panel::kSpaceRows))};
}

std::vector<FfiTransfer> MenuPanelModel::menu_transfers() const {
  return menu_panel::menu_transfers(app_.transfers());
}

std::vector<FfiActivity> MenuPanelModel::menu_activity() const {
  return menu_panel::menu_activity(app_.activity());
}

QString MenuPanelModel::status_text() const {
  const SyncState& state = app_.sync_state();
  return q(state.subtitle().value_or(state.title()));
}

QString MenuPanelModel::status_tooltip() const {
  if (const auto& status = app_.sync_status()) return q(status->realtime_detail);
  return q(app_.sync_state().title());
}

QString MenuPanelModel::dot_colour_text() const {
  return QString::fromLatin1(menu_panel::dot_colour(app_.sync_state().kind()));
}

QString MenuPanelModel::search_tooltip() const {
  const std::string label = menu_panel::shortcut_label(prefs().string("searchShortcut"));
  return q(localized("Search (%@)", {std::string_view(label)}));
}

QString MenuPanelModel::settings_tooltip() const { return q(localized("Settings (⌘,)")); }

QString MenuPanelModel::error_text() const {
  const auto& error = app_.last_error();
  return error ? q(localized(*error)) : QString();
}

// Judged on the uncut list, so an upload below the last visible row still makes the header
// "Uploading".
QString MenuPanelModel::transfers_header_text() const {
  return q(menu_panel::transfers_header(menu_transfers()));
}

QString MenuPanelModel::recent_header_text() const {
  return q(menu_panel::recent_header(app_.unread_notification_count()));
}

// Covers finished and cancelled transfers too, unlike menu_transfers. The text changes when
// transfers come, go or change order, but not with their progress.
QString MenuPanelModel::transfer_ids() const {
  QStringList ids;
  for (const auto& t : app_.transfers()) ids << q(t.id);
  return ids.join('\n');
}

// -1 stands for an empty list.
double MenuPanelModel::newest_activity_ms() const {
  const auto& activity = app_.activity();
  return activity.empty() ? -1 : static_cast<double>(activity.front().at_ms);
}

QString MenuPanelModel::version_text() const {
  // A version service may itself return none, which version_text shows as a dash;
  // current_version() is asked only when there is no such service.
  const auto version =
      services_.version ? services_.version() : std::optional<std::string>(current_version());
  return q(menu_panel::version_text(version));
}

}  // namespace ostravane_app
