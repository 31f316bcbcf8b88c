/*
 * Keeps the client's main-thread state (user, spaces, notifications, transfers, activity, shelf,
 * last error) and refreshes it from the session's core. `start()` installs the callbacks, makes
 * the session, then begins the timers and the network watch; these feed `refresh_status`,
 * `housekeeping` and `set_network_up`, which spawn coroutines when there is more to fetch. New
 * values go through `publish` with the change signal of their property, and the sync state is
 * worked out again from the fields it depends on. Timer, notice and window callbacks hold a weak
 * `alive_`, so that one arriving after the model's end does nothing. Coroutines are tied to the
 * model through `spawn` instead, and use its members after a wait without a check of their own.
 */
#include "ostravane_app/app_model.hpp"

#include <QUrl>
#include <algorithm>
#include <array>
#include <chrono>

#include "app_model_internal.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

namespace {

using ostravane_ffi::FfiTransfer;
using ostravane_platform::HotKeyChoice;

using namespace detail;

// The default for `now_ms`. It reads the system clock, so it can jump when the machine's time is
// set; it gives a date, not a measure of elapsed time.
std::int64_t system_now_ms() {
  using namespace std::chrono;
  return static_cast<std::int64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// An absent value becomes a null QString, which `isEmpty()` also reports as empty: the interface
// can't tell it from a stored empty text by that test.
QString text(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QString();
}

// The notices' categories: the conflict notice's actions (fixed texts).
ostravane_platform::NotificationCategory superseded_category() {
  return {AppModel::kSupersededCategory,
          {{"restore-mine", "Restore My Version"}, {"reveal", "Show in Finder"}}};
}

}  // namespace

std::string_view raw_value(SettingsPane pane) {
  // The enumerator's value is the index, so this order must stay that of SettingsPane. A pane
  // added or moved there needs the same change here, as the lookup has no bounds check.
  static constexpr std::array<std::string_view, 14> kNames = {
      "account", "general", "spaces", "search",      "ai",    "shortcuts", "workspace",
      "uploads", "team",    "plan",   "permissions", "cache", "advanced",  "about"};
  return kNames[static_cast<std::size_t>(pane)];
}

std::string hot_key_refusal(HotKeyChoice choice) {
  // For `option_space` this reads "Another app already uses ⌥ Space. Pick another search shortcut
  // in Settings."
  return "Another app already uses " + std::string(hot_key_label(choice)) +
         ". Pick another search shortcut in Settings.";
}

std::string_view hot_key_label(HotKeyChoice choice) {
  // No `default` label, so a compiler can warn when a new choice lacks a case; the return after
  // the switch serves a value outside the enumerators.
  switch (choice) {
    case HotKeyChoice::option_space:
      return "⌥ Space";
    case HotKeyChoice::control_option_space:
      return "⌃⌥ Space";
    case HotKeyChoice::shift_command_space:
      return "⇧⌘ Space";
    case HotKeyChoice::off:
      return "Off";
  }
  return "Off";
}

// Members are initialised in the header's order of declaration, not this list's: `prefs_` reads
// `services_` and `shelf_space_id_` reads `prefs_`, so they must be declared in that order.
AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      prefs_(services_.prefs ? *services_.prefs : Prefs::shared()),
      alive_(std::make_shared<AppModel*>(this)),
      server_url_(ostravane_kit::OstravaneConfig::server_url()),
      shelf_space_id_(prefs_.string(kShelfSpace)),
      path_monitor_(services_.network ? services_.network : std::make_shared<QtNetworkWatch>()),
      observer_(std::make_shared<Observer>(this)) {
  // From here to `ask`, a service left out gets a default, so later code calls these without a
  // null test. The notifier, the workspace and the login item get none and are tested where they
  // are used.
  if (!services_.main) services_.main = ostravane_platform::MainExecutor::main();
  if (!services_.scheduler)
    services_.scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();
  if (!services_.now_ms) services_.now_ms = system_now_ms;
  if (!services_.search_index) services_.search_index = inert_search_index();
  if (!services_.command_line) services_.command_line = inert_command_line_link();
  if (!services_.permissions) services_.permissions = desktop_permission_actions();
  if (!services_.windows) services_.windows = inert_app_windows();
  if (!services_.contents) services_.contents = inert_window_contents();
  if (!services_.ask) services_.ask = inert_ask_model();
  // An absent preference, or one that isn't a list of texts, leaves the set empty.
  if (auto unmounted = prefs_.strings(kUnmountedSpaces)) {
    unmounted_space_ids_ = {unmounted->begin(), unmounted->end()};
  }
  // The hooks belong to the model, so they may capture `this` where the callbacks given to
  // services hold `alive_`.
  hooks.full_download_notices = [this](const std::vector<FfiTransfer>& transfers) {
    notify_full_downloads(transfers);
  };
  hooks.failure_reports = [this](const std::vector<FfiTransfer>& transfers,
                                 ostravane_bindings::CoreApi&) {
    report_failed_transfers(transfers);
  };
  hooks.notification_response = [this](const ostravane_platform::NotificationResponse& r) {
    handle_notification_response(r);
  };
  // Awaited in the model's own tasks only.
  hooks.post_sign_in = [this] { return load_after_sign_in(); };
}

AppModel::~AppModel() {
  // First of all, so that a callback running during the rest of the teardown already finds the
  // model gone.
  alive_.reset();
  if (browser_poll_) *browser_poll_ = true;
  for (auto* timer : {&housekeeping_, &status_timer_, &error_clear_, &spaces_timer_}) {
    timer->cancel();
  }
  // The services may be shared and outlive the model, so its callbacks are taken out of them.
  if (services_.windows) services_.windows->will_close = nullptr;
  if (services_.notifier) {
    services_.notifier->will_present = nullptr;
    services_.notifier->did_receive = nullptr;
  }
}

// Once the model is destroyed, no further turn of `task` runs. This is what lets the refresh
// coroutines touch members straight after a `co_await`.
void AppModel::spawn(boost::asio::awaitable<void> task, std::string_view name) {
  spawn_for(this, *services_.main, std::move(task), name);
}

void AppModel::start() {
  // A second start would add another set of timers and callbacks, so it does nothing.
  if (started_) return;
  started_ = true;
  std::weak_ptr<AppModel*> alive = alive_;

  // 1. The notices: this model answers them, with the conflict category.
  if (services_.notifier) {
    // With the model gone the answer is true: the notice is presented.
    services_.notifier->will_present = [alive](const ostravane_platform::NotificationRequest& r) {
      auto model = alive.lock();
      return !model || (*model)->will_present(r);
    };
    // The hook is looked up at each response, so one replaced after the start is the one that
    // runs.
    services_.notifier->did_receive = [alive](const ostravane_platform::NotificationResponse& r) {
      auto model = alive.lock();
      if (model && (*model)->hooks.notification_response) (*model)->hooks.notification_response(r);
    };
    services_.notifier->set_categories({superseded_category()});
  }
  // 2, 3.
  make_session();
  // Needs `make_session()` to have run: it sets `user_` when the session has one. A session that
  // could not be made also leads here, as `user_` is then still unset.
  if (!user_) open_onboarding();
  // 4. The first launch registers the login item; a stored choice of
  // either kind is left alone.
  if (!prefs_.suite().string(kLaunchAtLogin)) set_launch_at_login(true);
  // 5.
  services_.command_line->repair_at_launch();
  // 6, 7.
  housekeeping_ = services_.scheduler->every(kHousekeepingPeriod, [alive] {
    if (auto model = alive.lock()) (*model)->housekeeping();
  });
  // The first round runs now rather than waiting for the timer.
  housekeeping();
  // 8. The shortcut toggles the launcher.
  if (services_.make_hot_key) {
    hot_key_ = services_.make_hot_key([alive] {
      auto model = alive.lock();
      if (!model) return;
      AppModel& self = **model;
      if (self.search_panel_ && self.search_panel_->visible()) {
        self.search_panel_->order_out();
      } else {
        self.show_search_panel();
      }
    });
  }
  // Also called without a hot key, where it simply answers true.
  register_hot_key();
  // 9, 10.
  updater().start();
  services_.search_index->connect(this);
  // 11. Each new state is handled in a turn of its own on the main thread.
  auto main = services_.main;
  // The watch may report from another thread. `alive` is therefore locked inside the posted turn,
  // on the main thread, where the model is also destroyed; the captured `main` keeps the executor
  // there to post to.
  path_monitor_->start([alive, main](bool up) {
    main->post([alive, up] {
      if (auto model = alive.lock()) (*model)->set_network_up(up);
    });
  });
  // 12.
  status_timer_ = services_.scheduler->every(kStatusPeriod, [alive] {
    if (auto model = alive.lock()) (*model)->refresh_status();
  });
  // Window closings keep the map and the activation policy current.
  services_.windows->will_close = [alive](const std::string& key) {
    if (auto model = alive.lock()) (*model)->window_closing(key);
  };
}

void AppModel::make_session() {
  const std::string server = server_url_;
  auto tokens =
      services_.token_store
          ? services_.token_store(server)
          : std::make_shared<ostravane_kit::KeychainTokenStore>(
                std::string(ostravane_kit::kTokenService),
                ostravane_kit::OstravaneConfig::keychain_group(), server,
                services_.secrets ? services_.secrets : ostravane_platform::SecretStore::process());
  const auto directory = services_.data_directory.empty()
                             ? ostravane_kit::OstravaneConfig::data_directory()
                             : services_.data_directory;
  // `tokens` is moved in both branches, but only the chosen one is evaluated.
  auto made = services_.core_maker
                  ? ostravane_kit::OstravaneSession::make(server, directory, std::move(tokens),
                                                          *services_.core_maker)
                  : ostravane_kit::OstravaneSession::make(server, directory, std::move(tokens));
  // On failure `session_` and `user_` stay as they were, and the reason is shown as the sign-in
  // error.
  if (!made) {
    publish(sign_in_error_, std::optional(error_message(made.error())),
            &AppModel::signInErrorChanged);
    return;
  }
  // When the same session comes back, no change is announced.
  if (session_ != *made) {
    session_ = *made;
    Q_EMIT sessionChanged();
  }
  // Observing starts before the user is read, so that a change between the two steps isn't missed.
  session_->add_observer(observer_);
  set_user(session_->current_user());
  // Loads the account's data at once when the session already has a user.
  if (user_ && hooks.post_sign_in) spawn(hooks.post_sign_in(), "post-sign-in");
}

// The limit is enforced before the figures are read, so the usage shown is the one after the
// clean-up. A failure to enforce it is ignored, and the next round tries again.
void AppModel::housekeeping() {
  if (!session_) return;
  (void)session_->core().enforce_cache_limit();
  refresh_cache_info();
}

void AppModel::refresh_cache_info() {
  if (!session_) return;
  // A read that fails shows 0 rather than the previous figure.
  publish(cache_usage_, session_->core().cache_usage_bytes().value_or(0),
          &AppModel::cacheUsageChanged);
  publish(cache_limit_, session_->core().cache_limit_bytes().value_or(0),
          &AppModel::cacheLimitChanged);
}

// True when the shortcut is registered or there is no hot key to register; false after a refusal,
// which is also shown as an error. An absent choice and a text that names none both fall back to
// `option_space`.
bool AppModel::register_hot_key() {
  if (!hot_key_) return true;
  HotKeyChoice choice = HotKeyChoice::option_space;
  if (auto raw = prefs_.string(kSearchShortcut)) {
    choice = ostravane_platform::hot_key_choice(*raw).value_or(HotKeyChoice::option_space);
  }
  if (hot_key_->register_key(choice)) return true;
  show_error(hot_key_refusal(choice));
  return false;
}

void AppModel::set_network_up(bool up) {
  // A repeated report of the same state must not start another catch-up.
  if (up == network_up_) return;
  publish(network_up_, up, &AppModel::networkUpChanged);
  update_sync_state();
  // Changes made elsewhere while offline are fetched now; the activity is left out here and comes
  // with the realtime catch-up.
  if (up && user_) {
    spawn(catch_up(false), "network catch-up");
  }
}

// One after the other. Each refresh ends quietly on a failed call, so a failure in one doesn't
// stop the next.
boost::asio::awaitable<void> AppModel::catch_up(bool with_activity) {
  co_await refresh_spaces();
  co_await refresh_notifications();
  if (!with_activity) co_return;
  co_await refresh_activity();
}

void AppModel::refresh_status() {
  // Signed out, the last account's status and transfers are cleared, so they don't linger in the
  // sync state.
  if (!signed_in()) {
    publish(sync_status_, std::optional<ostravane_ffi::FfiSyncStatus>(),
            &AppModel::syncStatusChanged);
    publish_transfers({});
    update_sync_state();
    return;
  }
  auto& core = session_->core();
  // Read before the new status replaces the old one. Going from no status to "connected" starts
  // one catch-up; the next poll, still "connected", starts none.
  const bool was_connected = sync_status_ && sync_status_->realtime == "connected";
  // A failed read keeps the last status. An unset `sync_status_` differs from any status, so the
  // first one is taken.
  if (auto status = core.sync_status(); status && sync_status_ != *status) {
    sync_status_ = std::move(*status);
    Q_EMIT syncStatusChanged();
    if (sync_status_->realtime == "connected" && !was_connected) {
      spawn(catch_up(true), "realtime catch-up");
    }
  }
  // The hooks run only when `publish_transfers` answers true. The list has been moved into it, so
  // they are given `transfers_`.
  if (auto transfers = core.transfers(); transfers && publish_transfers(std::move(*transfers))) {
    if (hooks.full_download_notices) hooks.full_download_notices(transfers_);
    if (hooks.failure_reports) hooks.failure_reports(transfers_, core);
  }
  publish(transfer_settings_, core.transfer_settings(), &AppModel::transferSettingsChanged);
  update_sync_state();
}

// Nothing watches these inputs: call this after changing one of them. The time is an input too, so
// the periodic call from `refresh_status` can change the result by itself.
void AppModel::update_sync_state() {
  publish(sync_state_,
          ostravane_kit::SyncState::of(user_.has_value(), network_up_, sync_status_, transfers_,
                                       services_.now_ms()),
          &AppModel::syncStateChanged);
}

void AppModel::show_error(const std::string& message) {
  publish(last_error_, std::optional(message), &AppModel::lastErrorChanged);
  // The earlier message's timer must go, or it would clear the new one too soon. With a second
  // error halfway through `kErrorLine`, the line clears one and a half periods after the first,
  // not one.
  error_clear_.cancel();
  std::weak_ptr<AppModel*> alive = alive_;
  error_clear_ = services_.scheduler->after(kErrorLine, [alive] {
    if (auto model = alive.lock()) {
      (*model)->publish((*model)->last_error_, std::optional<std::string>(),
                        &AppModel::lastErrorChanged);
    }
  });
}

void AppModel::dismiss_error() {
  error_clear_.cancel();
  publish(last_error_, std::optional<std::string>(), &AppModel::lastErrorChanged);
}

// `path` should begin with a slash: one slash is taken off the end of the base, so "host/" and
// "/plan" give "host/plan", not "host//plan". An address that is invalid or lacks a scheme or host
// opens nothing, without a message.
void AppModel::open_web(const std::string& path) {
  std::string base = prefs_.string(kWebUrl).value_or(server_url_);
  if (base.ends_with('/')) base.pop_back();
  const QUrl url(QString::fromStdString(base + path), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return;
  if (services_.workspace) services_.workspace->open(url);
}

void AppModel::show_search_panel() {
  // The launcher needs a signed-in user; without one the request leads to the onboarding.
  if (!session_ || !user_) {
    open_onboarding();
    return;
  }
  // Made at first use and kept, so later calls show the same panel.
  if (!search_panel_) {
    search_panel_ =
        services_.make_search_panel ? services_.make_search_panel(*this) : inert_launcher_panel();
  }
  search_panel_->show();
}

// Open windows come first: they are all brought forward. Without any, a visible launcher is left
// alone, and otherwise it is shown, or the onboarding when nobody is signed in.
void AppModel::handle_reopen() {
  if (!windows_.empty()) {
    for (const auto& key : windows_) services_.windows->front(key);
    services_.windows->activate();
    return;
  }
  if (search_panel_ && search_panel_->visible()) return;
  show_search_panel();
}

bool AppModel::launch_at_login() const {
  return services_.login_item && services_.login_item->registered();
}

void AppModel::set_launch_at_login(bool on) {
  // The choice is stored first, whatever the system then answers: `start()` takes its presence as
  // a sign that the first launch is over. If storing fails, the login item is still changed.
  if (auto stored = prefs_.set_bool(kLaunchAtLogin, on); !stored) {
    model_log().error("the login item's choice could not be stored: " + stored.error().to_string());
  }
  if (services_.login_item) {
    // A refusal is silent: the stored choice stays.
    (void)(on ? services_.login_item->register_item() : services_.login_item->unregister_item());
  }
  // Emitted after a refusal too, so that a switch reads `launch_at_login()` again and shows the
  // real registration.
  Q_EMIT loginItemChanged();
}

void AppModel::open_onboarding() {
  auto& windows = *services_.windows;
  windows.activate();
  const std::string key(kOnboardingWindow);
  if (windows_.contains(key)) {
    windows.front(key);
    return;
  }
  WindowContent content = services_.contents->welcome();
  content.title = QString::fromStdString(ostravane_platform::localized("Welcome to Ostravane"));
  content.size = QSize(1000, 700);
  content.resizable = false;
  content.title_hidden = true;
  // A window that didn't open isn't noted in `windows_`, so the next call tries again instead of
  // bringing forward one that isn't there.
  if (!windows.open(key, content)) return;
  windows.front(key);
  // Must come before the policy update, which looks at whether `windows_` is empty: with this
  // first key in it the policy becomes `regular`.
  windows_.insert(key);
  update_activation_policy();
}

void AppModel::update_activation_policy() {
  const auto wanted = windows_.empty() ? ActivationPolicy::accessory : ActivationPolicy::regular;
  auto& windows = *services_.windows;
  // Leaves early when nothing changes, so opening a second window doesn't activate the application
  // again from here.
  if (windows.policy() == wanted) return;
  windows.set_policy(wanted);
  if (wanted == ActivationPolicy::regular) windows.activate();
}

UpdateChecker& AppModel::updater() {
  if (!updater_) {
    // The address is read from the configuration at each call, not copied from `server_url_`,
    // which was read when the model was made.
    auto server = [] { return ostravane_kit::OstravaneConfig::server_url(); };
    updater_ = services_.make_updater ? services_.make_updater(server) : inert_update_checker();
  }
  return *updater_;
}

boost::asio::awaitable<void> AppModel::refresh_spaces() {
  if (!signed_in()) co_return;
  // The call stays with the session it began on, even if `session_` is replaced during the wait.
  auto session = session_;
  auto spaces = co_await session->core().refresh_spaces();
  if (!spaces) co_return;
  // Two lists count as equal when id, name and role match in the same order. "7|Docs|viewer"
  // becoming "7|Docs|editor" is applied; a difference in another field alone is not.
  const auto signature = [](const std::vector<ostravane_ffi::FfiSpace>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id + "|" + s.name + "|" + s.role);
    return out;
  };
  if (signature(*spaces) == signature(spaces_)) co_return;
  // The list is moved into `spaces_` first, and the following steps work from there.
  set_spaces(std::move(*spaces));
  refresh_active_now();
  co_await apply_spaces(spaces_);
}

boost::asio::awaitable<void> AppModel::refresh_notifications() {
  if (!signed_in()) co_return;
  auto session = session_;
  auto notifications = co_await session->core().notifications(false);
  if (!notifications) {
    model_log().error("the notifications could not be read: " +
                      error_message(notifications.error()));
    co_return;
  }
  // Keeps the first `kNotificationCap` entries in the order the core gave them. The size test
  // matters: `resize` would otherwise pad a shorter list with blank notifications.
  if (notifications->size() > kNotificationCap) notifications->resize(kNotificationCap);
  set_notifications(std::move(*notifications));
}

boost::asio::awaitable<void> AppModel::refresh_activity() {
  if (!signed_in()) co_return;
  auto session = session_;
  auto activity = co_await session->core().recent_activity(kActivityLimit);
  // A failed read keeps the activity already shown.
  if (!activity) co_return;
  publish(activity_, std::move(*activity), &AppModel::activityChanged);
}

void AppModel::set_shelf_space_id(std::optional<std::string> id) {
  // The choice takes effect even if it can't be stored; it then just doesn't survive a restart. No
  // id removes the preference rather than storing an empty text.
  publish(shelf_space_id_, std::move(id), &AppModel::shelfSpaceIdChanged);
  auto stored = shelf_space_id_ ? prefs_.set_string(kShelfSpace, *shelf_space_id_)
                                : prefs_.remove(kShelfSpace);
  if (!stored)
    model_log().error("the shelf's space could not be stored: " + stored.error().to_string());
  // Emptied at once, so that the former space's items aren't shown under the new one while the
  // load runs.
  publish(shelf_, std::vector<ostravane_ffi::FfiShelfItem>(), &AppModel::shelfChanged);
  spawn(load_shelf(), "shelf");
}

boost::asio::awaitable<void> AppModel::load_shelf() {
  const auto space = current_shelf_space_id();
  // With no session, user or space the shelf is emptied, whereas a failed read further down keeps
  // what is shown.
  if (!session_ || !user_ || !space) {
    publish(shelf_, std::vector<ostravane_ffi::FfiShelfItem>(), &AppModel::shelfChanged);
    co_return;
  }
  auto session = session_;
  auto items = co_await session->core().shelf(*space);
  if (!items) {
    model_log().error("the shelf could not be read: " + error_message(items.error()));
    co_return;
  }
  publish(shelf_, std::move(*items), &AppModel::shelfChanged);
}

// The operation picks a pair of texts and `by_me` picks one of the two. "node.moved" on "Plan"
// gives "You moved Plan" for one's own action and "Ada moved Plan" for Ada's, before translation.
std::string AppModel::activity_sentence(const ostravane_ffi::FfiActivity& a) {
  using ostravane_platform::localized;
  struct Verbs {
    std::string_view op, mine, theirs;
  };
  static constexpr std::array<Verbs, 6> kVerbs = {{
      {"node.created", "You added %@", "%@ added %@"},
      {"node.renamed", "You renamed %@", "%@ renamed %@"},
      {"node.moved", "You moved %@", "%@ moved %@"},
      {"node.deleted", "You deleted %@", "%@ deleted %@"},
      {"node.restored", "You restored %@", "%@ restored %@"},
      {"version.created", "You updated %@", "%@ updated %@"},
  }};
  // Kept for an operation the table doesn't list, so a new kind still gives a sentence.
  Verbs verbs{"", "You changed %@", "%@ changed %@"};
  for (const auto& v : kVerbs) {
    if (v.op == a.op) verbs = v;
  }
  if (a.by_me) return localized(verbs.mine, {std::string_view(a.name)});
  // An agent's name is marked first and then put in whole: "Bot" gives "Bot (agent) moved Plan".
  // The text has to be a named local, as the view passed below points into it.
  const std::string actor = a.actor_kind == "agent"
                                ? localized("%@ (agent)", {std::string_view(a.actor_name)})
                                : a.actor_name;
  return localized(verbs.theirs, {std::string_view(actor), std::string_view(a.name)});
}

// Counts within the list held here, so after a refresh it is at most `kNotificationCap`, even if
// the account has more unread.
int AppModel::unread_notification_count() const {
  return static_cast<int>(std::ranges::count_if(
      notifications_, [](const ostravane_ffi::FfiNotification& n) { return !n.read; }));
}

void AppModel::set_user(std::optional<ostravane_ffi::FfiUser> user) {
  publish(user_, std::move(user), &AppModel::userChanged);
}

void AppModel::set_spaces(std::vector<ostravane_ffi::FfiSpace> spaces) {
  publish(spaces_, std::move(spaces), &AppModel::spacesChanged);
}

void AppModel::set_notifications(std::vector<ostravane_ffi::FfiNotification> notifications) {
  publish(notifications_, std::move(notifications), &AppModel::notificationsChanged);
}

void AppModel::set_transfers(std::vector<ostravane_ffi::FfiTransfer> transfers) {
  // The answer is dropped: unlike in `refresh_status`, the notice and report hooks don't run for
  // transfers set this way.
  publish_transfers(std::move(transfers));
}

QString AppModel::user_name() const {
  // The e-mail address stands in for an empty display name; with nobody signed in the text is
  // empty.
  return user_ ? QString::fromStdString(user_->display_name.empty() ? user_->email
                                                                    : user_->display_name)
               : QString();
}
QString AppModel::last_error_text() const { return text(last_error_); }
QString AppModel::sign_in_error_text() const { return text(sign_in_error_); }
QString AppModel::server_url_text() const { return QString::fromStdString(server_url_); }
QString AppModel::shelf_space_id_text() const { return text(shelf_space_id_); }
QString AppModel::sync_title() const { return QString::fromStdString(sync_state_.title()); }
QString AppModel::settings_pane_text() const {
  return QString::fromStdString(std::string(raw_value(settings_pane_)));
}

}  // namespace ostravane_app
