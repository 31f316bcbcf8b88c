#pragma once
// AppModel: the application's one model object. Every window, the tray
// panel and the launcher read its published properties and call its
// operations. It owns the session with the core, runs the application's
// timers (the 1 s status tick and the 600 s cache housekeeping) and the
// network watch, and opens the windows.
//
// Everything here runs on the main thread. Timers fire there and call the
// operation at once; work that waits for the core runs as a main-thread task
// (spawn_main) and the call returns at once. A published property's signal
// fires only when its value really changed.
//
// What the model asks of the platform and of the subsystems built beside it
// comes in AppServices, so that tests give recording fakes, FakeCore and a
// manual scheduler.

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_bindings/core_api.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/sync_state.hpp"
#include "ostravane_platform/hot_key.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_platform {
class SecretStore;
}

namespace ostravane_app {

// The settings window's panes; the raw value of each is its name.
enum class SettingsPane {
  account,
  general,
  spaces,
  search,
  ai,
  shortcuts,
  workspace,
  uploads,
  team,
  plan,
  permissions,
  cache,
  advanced,
  about,
};
std::string_view raw_value(SettingsPane pane);
// The pane a link's keyword names: the aliases ("members", "devices",
// "apps", "forks", "clipboard", "automations"), else a pane's own name.
std::optional<SettingsPane> route(std::string_view keyword);

// Where a link came from: the application's own views, or the outside
// (another application, the browser, the command line).
enum class LinkOrigin { app, outside };

// Whether a sign-in page may be opened and kept as the web address: https,
// or http to this machine by the server address rule
// (ostravane_kit::is_loopback_host).
bool acceptable_sign_in_page(const QUrl& url);
// Whether a shelf link may be opened: http, https and mailto only.
bool openable_shelf_link(const QUrl& url);
// Whether the uninstall may delete `path`: never empty, the root or `home`;
// only a folder named by the bundle identifier or "Ostravane", or the data
// folder "core" inside one of those or inside the app group's container.
bool uninstall_may_remove(const std::filesystem::path& path, const std::filesystem::path& home);

// Where a browser sign-in stands.
struct BrowserSignIn {
  enum class Phase { idle, waiting, failed };
  Phase phase = Phase::idle;
  std::string detail;  // the page while waiting, the message when failed
  bool operator==(const BrowserSignIn&) const = default;
};

// The shortcut's label in the error line ("⌥ Space", "Off").
std::string_view hot_key_label(ostravane_platform::HotKeyChoice choice);
// The error line shown when the desktop refuses the shortcut (another
// client holds it, or no global shortcut can be had there, as on Wayland).
std::string hot_key_refusal(ostravane_platform::HotKeyChoice choice);

struct AppServices {
  std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;     // the main queue's when null
  // The core's maker (the library's when null) and the session's token
  // store for a server URL (the shared keychain item when unset).
  ostravane_bindings::CoreMaker* core_maker = nullptr;
  std::function<std::shared_ptr<ostravane_ffi::FfiTokenStore>(const std::string& server_url)>
      token_store;
  // Where the sessions of every server are kept (the process's store when
  // null): the shared keychain item's backend, which the uninstall empties.
  std::shared_ptr<ostravane_platform::SecretStore> secrets;
  std::optional<Prefs> prefs;  // Prefs::shared() when absent
  // The data directory of the session (OstravaneConfig's when empty).
  std::filesystem::path data_directory;
  // Where the processes' log files are (the session's log folder when
  // empty); a failure report carries the newest one's tail.
  std::filesystem::path log_directory;
  // Milliseconds since 1970 (the system clock when unset).
  std::function<std::int64_t()> now_ms;

  std::shared_ptr<ostravane_platform::Notifier> notifier;
  std::shared_ptr<ostravane_platform::Workspace> workspace;
  std::shared_ptr<ostravane_platform::LoginItem> login_item;
  std::function<std::unique_ptr<ostravane_platform::HotKeyRegistrar>(std::function<void()> action)>
      make_hot_key;
  std::shared_ptr<NetworkWatch> network;
  std::function<std::unique_ptr<LauncherPanel>(AppModel& model)> make_search_panel;
  std::shared_ptr<SearchIndex> search_index;
  std::function<std::unique_ptr<UpdateChecker>(std::function<std::string()> server_url)>
      make_updater;
  std::shared_ptr<CommandLineLink> command_line;
  // The permission views' system-settings actions (the desktop's when null).
  std::shared_ptr<PermissionActions> permissions;
  std::shared_ptr<AppWindows> windows;
  std::shared_ptr<WindowContents> contents;
  std::shared_ptr<AskModel> ask;  // the chat model (an inert one when null)
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  std::shared_ptr<ostravane_platform::Screens> screens;
  // Where saved window frames live (the standard defaults when absent).
  std::optional<Prefs> standard_prefs;
  // The home folder (the environment's HOME when empty): the uninstall never
  // deletes it.
  std::filesystem::path home;
  // The folder the application was installed into; the uninstall moves it
  // to the trash only when it is the application's own and writable. Empty:
  // nothing is moved.
  std::filesystem::path install_directory;
};

class AppModel final : public QObject {
  Q_OBJECT
  // Published state, in declaration order. Record-typed values are the
  // core's records as they are; the views read them through their models
  // (the lists a view shows, the spaces, the transfers and the activity,
  // through list models of their own).
  Q_PROPERTY(
      std::shared_ptr<ostravane_kit::OstravaneSession> session READ session NOTIFY sessionChanged)
  Q_PROPERTY(std::optional<ostravane_ffi::FfiUser> user READ user NOTIFY userChanged)
  Q_PROPERTY(std::vector<ostravane_ffi::FfiNotification> notifications READ notifications NOTIFY
                 notificationsChanged)
  Q_PROPERTY(std::optional<ostravane_ffi::FfiSyncStatus> syncStatus READ sync_status NOTIFY
                 syncStatusChanged)
  Q_PROPERTY(ostravane_ffi::FfiTransferSettings transferSettings READ transfer_settings NOTIFY
                 transferSettingsChanged)
  Q_PROPERTY(bool networkUp READ network_up NOTIFY networkUpChanged)
  Q_PROPERTY(QString lastError READ last_error_text NOTIFY lastErrorChanged)
  Q_PROPERTY(QString signInError READ sign_in_error_text NOTIFY signInErrorChanged)
  Q_PROPERTY(quint64 cacheUsage READ cache_usage NOTIFY cacheUsageChanged)
  Q_PROPERTY(quint64 cacheLimit READ cache_limit NOTIFY cacheLimitChanged)
  Q_PROPERTY(QString serverURL READ server_url_text NOTIFY serverURLChanged)
  Q_PROPERTY(
      std::vector<ostravane_ffi::FfiActiveFile> activeNow READ active_now NOTIFY activeNowChanged)
  Q_PROPERTY(std::vector<ostravane_ffi::FfiShelfItem> shelf READ shelf NOTIFY shelfChanged)
  Q_PROPERTY(QString shelfSpaceId READ shelf_space_id_text NOTIFY shelfSpaceIdChanged)
  Q_PROPERTY(ostravane_kit::SyncState syncState READ sync_state NOTIFY syncStateChanged)
  Q_PROPERTY(std::set<std::string> unmountedSpaceIds READ unmounted_space_ids NOTIFY
                 unmountedSpaceIdsChanged)
  Q_PROPERTY(
      ostravane_app::BrowserSignIn browserSignIn READ browser_sign_in NOTIFY browserSignInChanged)
  Q_PROPERTY(QString settingsPane READ settings_pane_text NOTIFY settingsPaneChanged)
  // Derived.
  Q_PROPERTY(bool signedIn READ signed_in NOTIFY userChanged)
  Q_PROPERTY(QString userName READ user_name NOTIFY userChanged)
  Q_PROPERTY(int unreadNotificationCount READ unread_notification_count NOTIFY notificationsChanged)
  Q_PROPERTY(QString syncTitle READ sync_title NOTIFY syncStateChanged)

 public:
  // The notice categories the model shows: the conflict category.
  static constexpr const char* kSupersededCategory = "superseded";
  static constexpr std::chrono::seconds kStatusPeriod{1};
  static constexpr std::chrono::seconds kHousekeepingPeriod{600};
  static constexpr std::chrono::seconds kErrorLine{8};
  static constexpr std::size_t kNotificationCap = 20;
  static constexpr std::uint32_t kActivityLimit = 20;
  static constexpr std::uint64_t kFullDownloadNotice = 1ull << 30;
  static constexpr std::chrono::seconds kFailureReportInterval{3600};
  static constexpr std::chrono::seconds kSpacesPeriod{300};
  // The largest gigabyte count whose byte count fits 64 bits.
  static constexpr std::uint64_t kMaxCacheGigabytes = (1ull << 34) - 1;
  static constexpr const char* kFirstSpaceName = "My Space";

  // Creation reads the server URL, the shelf's space and the unmounted
  // spaces; nothing else runs (no core, no timer).
  explicit AppModel(AppServices services = {}, QObject* parent = nullptr);
  ~AppModel() override;

  // What the next issues fill: the tick's two steps on a changed transfer
  // list (in this order), the chain after a sign-in, and the answer to a
  // notice.
  struct Hooks {
    std::function<void(const std::vector<ostravane_ffi::FfiTransfer>&)> full_download_notices;
    std::function<void(const std::vector<ostravane_ffi::FfiTransfer>&,
                       ostravane_bindings::CoreApi&)>
        failure_reports;
    std::function<boost::asio::awaitable<void>()> post_sign_in;
    std::function<void(const ostravane_platform::NotificationResponse&)> notification_response;
  };
  Hooks hooks;

  // ---- Operations ----------------------------------------------------------

  // The start-up sequence; once, when the application has launched.
  void start();
  void make_session();
  void housekeeping();
  void refresh_cache_info();
  // Registers the stored choice; false when the desktop refused it (the
  // error line is then shown).
  bool register_hot_key();
  void set_network_up(bool up);
  // The status tick: publishes what changed of the status, the transfers and
  // the transfer settings, then the sync state.
  void refresh_status();
  void update_sync_state();
  // Shows `message` as the error line for 8 s after the newest call.
  void show_error(const std::string& message);
  // The person closed the error line: its clearing is cancelled and the
  // line goes at once.
  void dismiss_error();
  // A page of the service's web application ("/dashboard/billing").
  void open_web(const std::string& path);
  void show_search_panel();
  void handle_reopen();
  void set_launch_at_login(bool on);
  // Whether the login item is there now (read afresh; false without one).
  bool launch_at_login() const;
  void open_onboarding();
  void update_activation_policy();
  UpdateChecker& updater();
  // What the permission views read and install the command link through,
  // and their system-settings actions.
  CommandLineLink& command_line() { return *services_.command_line; }
  PermissionActions& permission_actions() { return *services_.permissions; }

  boost::asio::awaitable<void> refresh_spaces();
  boost::asio::awaitable<void> refresh_notifications();
  boost::asio::awaitable<void> refresh_activity();

  // Choosing the shelf's space (none: the first space's).
  void set_shelf_space_id(std::optional<std::string> id);
  boost::asio::awaitable<void> load_shelf();

  // ---- Transfers and mounted spaces ----------------------------------------

  // The notice for each large download another application asked for in
  // full, at most once per transfer for the life of the process.
  void notify_full_downloads(const std::vector<ostravane_ffi::FfiTransfer>& transfers);
  // Hands each newly failed transfer to report_failure, once per transfer.
  void report_failed_transfers(const std::vector<ostravane_ffi::FfiTransfer>& transfers);
  // Sends a failure report through `session`'s core when the switch is on
  // and the key (kind|message) was not reported in the last hour; gathered
  // here, sent in a background task whose outcome is ignored.
  void report_failure(const std::string& kind, const std::string& message,
                      const std::string& detail,
                      std::shared_ptr<ostravane_kit::OstravaneSession> session);

  // `spaces` without the unmounted ones, in order.
  std::vector<ostravane_ffi::FfiSpace> mounted_spaces() const;
  boost::asio::awaitable<void> set_mounted(ostravane_ffi::FfiSpace space, bool mounted);
  // Makes the file manager's locations the given spaces less the unmounted.
  boost::asio::awaitable<void> apply_spaces(std::vector<ostravane_ffi::FfiSpace> spaces);

  void set_transfer_settings(const ostravane_ffi::FfiTransferSettings& settings);
  void retry_failed_uploads();
  void pause_transfer(const std::string& id);
  void resume_transfer(const std::string& id);
  void cancel_transfer(const std::string& id);

  // ---- Reveal, bringing files, cache ---------------------------------------

  void reveal(const std::string& space_id, const std::string& node_id);
  // Shows the space's mounted folder in the file manager; when it has none
  // (or the file manager cannot show it) the error line says why.
  boost::asio::awaitable<void> reveal_space(ostravane_ffi::FfiSpace space);
  // Why no space can be shown as a folder (another program hosts this
  // profile's spaces, say): shown now, and again on each reveal while set.
  void set_mount_problem(std::optional<std::string> problem);
  // The file manager shows the items selected; its failure goes to the
  // error line.
  void show_in_file_manager(const std::vector<std::filesystem::path>& items);
  // Copies each source into the space's folder, one after another off the
  // main thread, never over an existing item ("Report 2.pdf").
  boost::asio::awaitable<void> bring_files(std::vector<std::filesystem::path> sources,
                                           ostravane_ffi::FfiSpace space);
  void set_pinned(const std::string& node_id, bool pinned);
  void set_cache_limit(std::uint64_t gigabytes);

  // ---- After sign-in, the space list ----------------------------------------

  boost::asio::awaitable<void> load_after_sign_in();
  void schedule_spaces_refresh();
  void finish_onboarding();
  boost::asio::awaitable<void> create_space(std::string name);
  boost::asio::awaitable<void> rename_space(std::string id, std::string name);
  void refresh_active_now();

  // ---- Sign-in, server, sign-out ----------------------------------------------

  boost::asio::awaitable<bool> send_code(std::string email);
  boost::asio::awaitable<bool> sign_in(std::string email, std::string code,
                                       std::optional<std::string> name);
  // Stores the address and starts a session on it. An address the server
  // rule refuses (ostravane_kit::check_server_url) changes nothing else:
  // its error, whose message says why, is returned and kept as the sign-in
  // error (an accepted address clears that).
  ostravane_types::Result<void> set_server_url(const std::string& url);
  void signed_out();

  // The recent-activity line of a change: "You added a.txt",
  // "Bob (agent) moved cut.mov".
  static std::string activity_sentence(const ostravane_ffi::FfiActivity& activity);

  // ---- Browser sign-in --------------------------------------------------------

  static constexpr std::chrono::seconds kBrowserPollPeriod{2};
  void start_browser_sign_in();
  void reopen_browser_sign_in();
  void cancel_browser_sign_in();
  boost::asio::awaitable<bool> poll_browser_sign_in(std::optional<std::string> handle);
  void start_browser_poll(std::string handle, std::int64_t expires_ms);

  // ---- Links and windows ------------------------------------------------------

  void handle(const QUrl& url, LinkOrigin origin);
  void open_settings(std::optional<SettingsPane> pane);
  // The pane the settings window shows: its sidebar, its account card, its
  // filter and the panes themselves write it; the open window follows.
  void set_settings_pane(SettingsPane pane);
  // The same by raw value, for the views; an unknown name changes nothing.
  Q_INVOKABLE void setSettingsPane(const QString& raw);
  void open_ask(std::optional<std::string> question, std::optional<AskAttachment> attachment,
                LinkOrigin origin = LinkOrigin::app);
  void show_window(const std::string& key, WindowContent content, bool replace);

  // ---- Notifications -------------------------------------------------------------

  void content_superseded(const ostravane_ffi::FfiSupersede& info);
  bool will_present(const ostravane_platform::NotificationRequest& request);
  void handle_notification_response(const ostravane_platform::NotificationResponse& response);
  boost::asio::awaitable<void> restore_mine(std::string space_id, std::string version_id);

  // ---- Preferences and uninstall ----------------------------------------------

  // Stores and registers the choice; false when the desktop refused it.
  bool set_search_shortcut(ostravane_platform::HotKeyChoice choice);
  void set_share_presence(bool on);
  // Removes what the application keeps on this machine, then quits.
  boost::asio::awaitable<void> reset_and_quit();

  // ---- Shelf ----------------------------------------------------------------------

  std::optional<std::string> current_shelf_space_id() const;
  void add_to_shelf(std::vector<std::filesystem::path> files, std::optional<std::string> text);
  void remove_from_shelf(const ostravane_ffi::FfiShelfItem& item);
  void open_shelf_item(const ostravane_ffi::FfiShelfItem& item);

  // ---- State ---------------------------------------------------------------

  const std::shared_ptr<ostravane_kit::OstravaneSession>& session() const { return session_; }
  const std::optional<ostravane_ffi::FfiUser>& user() const { return user_; }
  const std::vector<ostravane_ffi::FfiSpace>& spaces() const { return spaces_; }
  const std::vector<ostravane_ffi::FfiNotification>& notifications() const {
    return notifications_;
  }
  const std::vector<ostravane_ffi::FfiActivity>& activity() const { return activity_; }
  const std::vector<ostravane_ffi::FfiTransfer>& transfers() const { return transfers_; }
  // One number per transfer, beside transfers(): a transfer keeps its number
  // from one publish to the next while it is the same, and gets a new one
  // (never given before) when it changed, so a view compares numbers rather
  // than transfers. Equal numbers mean equal transfers.
  const std::vector<std::uint64_t>& transfer_versions() const { return transfer_versions_; }
  const std::optional<ostravane_ffi::FfiSyncStatus>& sync_status() const { return sync_status_; }
  const ostravane_ffi::FfiTransferSettings& transfer_settings() const { return transfer_settings_; }
  bool network_up() const { return network_up_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  const std::optional<std::string>& sign_in_error() const { return sign_in_error_; }
  std::uint64_t cache_usage() const { return cache_usage_; }
  std::uint64_t cache_limit() const { return cache_limit_; }
  const std::string& server_url() const { return server_url_; }
  const std::set<std::string>& windows() const { return windows_; }
  const std::set<std::string>& presence_signal_pending() const { return presence_signal_pending_; }
  const std::set<std::string>& told_full_downloads() const { return told_full_downloads_; }
  const std::set<std::string>& reported_transfers() const { return reported_transfers_; }
  const std::vector<ostravane_ffi::FfiActiveFile>& active_now() const { return active_now_; }
  const std::vector<ostravane_ffi::FfiShelfItem>& shelf() const { return shelf_; }
  const std::optional<std::string>& shelf_space_id() const { return shelf_space_id_; }
  LauncherPanel* search_panel() const { return search_panel_.get(); }
  const ostravane_kit::SyncState& sync_state() const { return sync_state_; }
  const std::set<std::string>& unmounted_space_ids() const { return unmounted_space_ids_; }
  const BrowserSignIn& browser_sign_in() const { return browser_sign_in_; }
  const std::optional<std::string>& browser_handle() const { return browser_handle_; }
  SettingsPane settings_pane() const { return settings_pane_; }
  bool started() const { return started_; }

  bool signed_in() const { return session_ && user_; }
  int unread_notification_count() const;

  // Tests and the next issues set what the core and the session's events
  // publish through these.
  void set_user(std::optional<ostravane_ffi::FfiUser> user);
  void set_spaces(std::vector<ostravane_ffi::FfiSpace> spaces);
  void set_notifications(std::vector<ostravane_ffi::FfiNotification> notifications);
  void set_transfers(std::vector<ostravane_ffi::FfiTransfer> transfers);

 Q_SIGNALS:
  void sessionChanged();
  void userChanged();
  void spacesChanged();
  void notificationsChanged();
  void activityChanged();
  void transfersChanged();
  void syncStatusChanged();
  void transferSettingsChanged();
  void networkUpChanged();
  void lastErrorChanged();
  void signInErrorChanged();
  void cacheUsageChanged();
  void cacheLimitChanged();
  void serverURLChanged();
  void activeNowChanged();
  void shelfChanged();
  void shelfSpaceIdChanged();
  void syncStateChanged();
  void unmountedSpaceIdsChanged();
  void browserSignInChanged();
  void settingsPaneChanged();
  // The login item's state may have changed (the settings re-read it).
  void loginItemChanged();
  // A preference the views read back changed (the shortcut, presence).
  void preferencesChanged();

 private:
  class Observer;
  template <class T, class Signal>
  void publish(T& field, T value, Signal signal);
  // The transfers' publish: numbers them (transfer_versions) as it compares.
  // Whether they changed (and transfersChanged was told).
  bool publish_transfers(std::vector<ostravane_ffi::FfiTransfer> transfers);
  void spawn(boost::asio::awaitable<void> task, std::string_view name);
  boost::asio::awaitable<void> catch_up(bool with_activity);
  void window_closing(const std::string& key);
  void open_fixed_window(const std::string& key, WindowContent content, QSize size);
  void open_node(const ostravane_kit::OstravaneLink& link);
  void presence_changed(const std::string& space_id);
  void close_onboarding();
  void show_error(const ostravane_bindings::CallError& error);
  boost::asio::awaitable<void> after_space_change(
      std::shared_ptr<ostravane_kit::OstravaneSession> session,
      ostravane_bindings::CallResult<ostravane_ffi::FfiSpace> changed);

  QString user_name() const;
  QString last_error_text() const;
  QString sign_in_error_text() const;
  QString server_url_text() const;
  QString shelf_space_id_text() const;
  QString sync_title() const;
  QString settings_pane_text() const;

  AppServices services_;
  Prefs prefs_;
  // Cleared first thing in the destructor; tasks and timers hold it weakly.
  std::shared_ptr<AppModel*> alive_;

  // Published.
  std::shared_ptr<ostravane_kit::OstravaneSession> session_;
  std::optional<ostravane_ffi::FfiUser> user_;
  std::vector<ostravane_ffi::FfiSpace> spaces_;
  std::vector<ostravane_ffi::FfiNotification> notifications_;
  std::vector<ostravane_ffi::FfiActivity> activity_;
  std::vector<ostravane_ffi::FfiTransfer> transfers_;
  std::vector<std::uint64_t> transfer_versions_;
  std::uint64_t last_transfer_version_ = 0;
  std::optional<ostravane_ffi::FfiSyncStatus> sync_status_;
  ostravane_ffi::FfiTransferSettings transfer_settings_{};
  bool network_up_ = true;
  std::optional<std::string> last_error_;
  std::optional<std::string> sign_in_error_;
  std::uint64_t cache_usage_ = 0;
  std::uint64_t cache_limit_ = 0;
  std::string server_url_;
  // Not published.
  std::set<std::string> windows_;
  std::set<std::string> presence_signal_pending_;
  std::set<std::string> told_full_downloads_;
  std::set<std::string> reported_transfers_;
  // Published.
  std::vector<ostravane_ffi::FfiActiveFile> active_now_;
  std::vector<ostravane_ffi::FfiShelfItem> shelf_;
  std::optional<std::string> shelf_space_id_;
  // Not published.
  ostravane_kit::Timer housekeeping_;
  ostravane_kit::Timer status_timer_;
  std::shared_ptr<NetworkWatch> path_monitor_;
  ostravane_kit::Timer error_clear_;
  std::unique_ptr<ostravane_platform::HotKeyRegistrar> hot_key_;
  std::unique_ptr<LauncherPanel> search_panel_;
  std::unique_ptr<UpdateChecker> updater_;
  // Published.
  ostravane_kit::SyncState sync_state_ = ostravane_kit::SyncState::signed_out();
  std::set<std::string> unmounted_space_ids_;
  std::optional<std::string> mount_problem_;
  // Not published.
  ostravane_kit::Timer spaces_timer_;
  // Published.
  BrowserSignIn browser_sign_in_;
  // Not published.
  std::optional<std::string> browser_handle_;
  // The running poll loop's stop flag; set to cancel it.
  std::shared_ptr<bool> browser_poll_;
  // Counts the cancels (a start cancels first): a poll whose answer comes
  // after one belongs to an attempt the person gave up.
  std::uint64_t browser_attempt_ = 0;
  // Published.
  SettingsPane settings_pane_ = SettingsPane::general;

  std::shared_ptr<Observer> observer_;
  bool started_ = false;
  // The last start of a failure report by its key, on the wall clock (ms).
  std::map<std::string, std::int64_t> failure_report_last_sent_;
  // Set while a chain creates the first space; a second chain that finds
  // the list empty waits for it instead of creating another.
  std::shared_ptr<std::vector<std::function<void()>>> first_space_waiters_;
  // First spaces made so far: a chain whose empty list was read before one
  // was made reads the list again instead of making another.
  std::uint64_t first_spaces_made_ = 0;
};

}  // namespace ostravane_app
