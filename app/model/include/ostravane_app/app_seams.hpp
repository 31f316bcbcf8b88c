#pragma once
// What the application model asks of the subsystems built beside it: the
// launcher panel and the search index, the update checker and the
// command-line link, the windows and their contents, and the network watch.
// Each is an interface; the inert default of each logs its first call once
// and does nothing else, so that the model runs before the subsystem
// exists. Recording fakes are in app_seam_fakes.hpp. Main thread only.

#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ask_records.hpp"  // AskAttachment: the file or folder a question is about
#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_bindings/core_api.hpp"

namespace ostravane_app {

class AppModel;
class LauncherModel;

// The launcher's panel.
class LauncherPanel {
 public:
  virtual ~LauncherPanel() = default;
  // The panel's own launcher model; none until the panel has one.
  virtual LauncherModel* launcher() { return nullptr; }
  virtual void show() = 0;
  // Hides the panel (noting when, for its pop-to-root delay).
  virtual void order_out() = 0;
  // Drops its key handling and hides it.
  virtual void dismiss() = 0;
  virtual bool visible() const = 0;
};

// What the desktop hands back when the person opens something the
// application put there: its type and its details by key.
struct UserActivity {
  std::string type;
  std::map<std::string, std::string> user_info;
};

// The desktop search index of the person's files.
class SearchIndex {
 public:
  // The type of an opened search result, and the key of its item's
  // identifier ("<space id>.<node id>").
  static constexpr const char* kResultActivity = "ostravane.search-index.item";
  static constexpr const char* kItemIdentifier = "identifier";

  virtual ~SearchIndex() = default;
  // When `activity` is an opened search result of this application whose
  // identifier names a space and a node, reveals that node through `model`
  // (without waiting) and answers true; otherwise false, and nothing runs.
  static bool handle(const UserActivity& activity, AppModel& model);
  // The model the index reads its session from (held, never owned).
  virtual void connect(AppModel* model) = 0;
  // Starts a pass, or asks for one more while one runs.
  virtual void sync() = 0;
  // As sync(), awaited: returns when the pass it started ends, and at once
  // when there was nothing to do or a pass already ran (then only one more
  // was asked for).
  virtual boost::asio::awaitable<void> sync_and_wait() { co_return; }
  // Forgets what was indexed and empties the index.
  virtual boost::asio::awaitable<void> reset() = 0;
};

// A release the service's feed answered with.
struct UpdateRelease {
  std::string version;
  std::string url;                    // where the file is fetched from
  std::optional<std::string> sha256;  // the published digest; none when not given
  std::string notes;                  // as received; may be empty
  bool update = false;                // whether it is newer than this build
  bool required = false;
  bool operator==(const UpdateRelease&) const = default;
};

// Where the fetch of the release on offer stands.
struct UpdateState {
  enum class Case { idle, downloading, failed };
  Case kind = Case::idle;
  double fraction = 0;  // downloading: 0 to 1 (0 while no length is known)
  std::string message;  // failed: why, in the system's English
  static UpdateState idle() { return {}; }
  static UpdateState downloading(double fraction) { return {Case::downloading, fraction, {}}; }
  static UpdateState failed(std::string message) { return {Case::failed, 0, std::move(message)}; }
  bool operator==(const UpdateState&) const = default;
};

// The application's short version: the bundle table's
// "CFBundleShortVersionString", else "0.0.0". The one reader of it: the
// update checker, the failure reports, the panel and the About pane.
std::string current_version();
// The bundle table's "CFBundleVersion"; empty when absent.
std::string build_number();

// The application's update checker.
class UpdateChecker {
 public:
  virtual ~UpdateChecker() = default;
  // A check at once, then one every 6 hours.
  virtual void start() = 0;
  // Asks the feed once; returns when its answer was taken in.
  virtual boost::asio::awaitable<void> check() = 0;
  // The release on offer; none until a check found one.
  virtual std::optional<UpdateRelease> available() const { return std::nullopt; }
  virtual UpdateState state() const { return {}; }
  // When a check last had an answer (milliseconds since 1970); none before.
  virtual std::optional<std::int64_t> last_checked() const { return std::nullopt; }
  // Starts fetching the release on offer; nothing when there is none or a
  // fetch runs.
  virtual void update() {}
  // The version this build reports.
  virtual std::string current_version() const { return ostravane_app::current_version(); }
  // Sent after each change of what is on offer, the state or last_checked.
  ChangeNotice& changes() { return changes_; }

 private:
  ChangeNotice changes_;
};

// Whether the `ostravane` command's link is in place. `not_installed`
// carries the path of whatever else holds the link's place (another
// copy's tool a link points at, or the link's own path when a file or
// folder stands there); none when nothing is there or a link points at
// nothing.
struct CommandLineState {
  enum class Case { not_installed, unavailable, installed };
  Case kind = Case::unavailable;
  std::optional<std::string> occupant;  // only with not_installed

  static CommandLineState not_installed(std::optional<std::string> occupant = std::nullopt) {
    return {Case::not_installed, std::move(occupant)};
  }
  static CommandLineState unavailable() { return {Case::unavailable, std::nullopt}; }
  static CommandLineState installed() { return {Case::installed, std::nullopt}; }
  bool operator==(const CommandLineState&) const = default;
};

// The link that puts the `ostravane` command on the person's path
// (CommandLineTool in command_line_tool.hpp).
class CommandLineLink {
 public:
  virtual ~CommandLineLink() = default;
  // Read afresh at each call.
  virtual CommandLineState state() const = 0;
  // Makes the link with the person's own rights; throws the file system's
  // error (std::filesystem::filesystem_error).
  virtual void link() = 0;
  // Makes the link, asking for an administrator only when the person's
  // rights do not do; whether the state reads installed afterwards.
  virtual boost::asio::awaitable<bool> install() = 0;
  // Removes our own link (nothing else), asking only when it must.
  virtual boost::asio::awaitable<void> uninstall() = 0;
  // Makes a missing link, or one that points at nothing, when the
  // application runs from where it is installed; never asks, never
  // replaces another copy's link, and a failure is silent.
  virtual void repair_at_launch() = 0;
  // Runs a shell command with an administrator's rights; true exactly when
  // it ran and ended with status 0. `prompt` says why.
  virtual boost::asio::awaitable<bool> run_as_administrator(std::string command,
                                                            std::string prompt) = 0;
};

// The system-settings actions of the permission views. The desktop has
// neither: no settings panel approves the spaces' folders, and no prompt
// grants typing for another application (X11 lets every client type once
// XTEST is there). A view hides the button whose `can_…` is false.
class PermissionActions {
 public:
  virtual ~PermissionActions() = default;
  virtual bool can_open_extension_settings() const = 0;
  virtual void open_extension_settings() = 0;
  virtual bool can_prompt_for_accessibility() const = 0;
  // The state changes only through the views' own re-reading.
  virtual void prompt_for_accessibility() = 0;
};

// What a window shows: a QML file with its properties.
struct WindowContent {
  QString title;
  QUrl source;
  QVariantMap properties;
  QSize size;     // the first content size; empty: the content's own
  QSize minimum;  // empty: none
  QString autosave;
  bool resizable = true;
  bool title_hidden = false;
  std::optional<QRect> frame;  // where it opens; none: centred
};

// The tabs of a file's info window.
enum class InfoTab { versions, comments, actions, ai, share };

// What a file window's view is built with; `core` is the session's, held by
// the view while it is open.
struct NodeWindowArgs {
  std::shared_ptr<ostravane_bindings::CoreApi> core;
  std::string space_id;
  std::string node_id;
  std::string name;
  InfoTab tab = InfoTab::ai;  // the info window's
  bool is_folder = false;     // the info window's
};

// The contents of the windows the model opens, from their views. Each
// content's `size` is its fitting size (the file windows' size rule reads
// it); the model sets the rest of the window. Until a view exists its
// content is empty.
class WindowContents {
 public:
  virtual ~WindowContents() = default;
  virtual WindowContent welcome() = 0;
  virtual WindowContent settings() { return {}; }
  virtual WindowContent ask() { return {}; }
  virtual WindowContent info(const NodeWindowArgs& /*args*/) { return {}; }
  // The head version (no version of its own).
  virtual WindowContent preview(const NodeWindowArgs& /*args*/) { return {}; }
  // Starts on the originals, with nothing estimated.
  virtual WindowContent offline(const NodeWindowArgs& /*args*/) { return {}; }
};

// The application's one chat model, as the model touches it.
class AskModel {
 public:
  virtual ~AskModel() = default;
  virtual void set_attachment(std::optional<AskAttachment> attachment) = 0;
  virtual void advance_focus() = 0;
  // Whether the service's chat models were ever loaded; `mark_models_loaded`
  // sets an empty list.
  virtual bool models_loaded() const = 0;
  virtual void mark_models_loaded() = 0;
  virtual bool any_available() const = 0;
  virtual void new_chat() = 0;
  virtual void refresh_available() = 0;
  virtual boost::asio::awaitable<void> refresh_agents() = 0;
  virtual void send(const std::string& question) = 0;
  virtual void set_draft(const std::string& text) = 0;
};

// Whether the application shows in the task bar and window switcher
// (regular) or only as its tray icon (accessory).
enum class ActivationPolicy { accessory, regular };

// The application's windows by key.
class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // Opens a new window for `key`; false when none could be made.
  virtual bool open(const std::string& key, const WindowContent& content) = 0;
  // Brings the key's window back (restored when minimised), to the front
  // and focused; false when the key has none.
  virtual bool front(const std::string& key) = 0;
  // Closes the key's window (will_close runs first); nothing when the key
  // has none.
  virtual void close(const std::string& key) = 0;
  // Shows `content` in the key's open window instead of what it showed.
  virtual bool replace(const std::string& key, const WindowContent& content) = 0;
  // The key's window's frame now (none when the key has none).
  virtual std::optional<QRect> frame(const std::string& key) const = 0;
  // Brings the application forward.
  virtual void activate() = 0;
  virtual ActivationPolicy policy() const = 0;
  virtual void set_policy(ActivationPolicy policy) = 0;

  // Runs before a window closes, whoever closes it.
  std::function<void(const std::string& key)> will_close;
};

// The network's reachability.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
  // Calls `changed` on the main thread with each new state (true: up), the
  // current one first when known.
  virtual void start(std::function<void(bool up)> changed) = 0;
};

// Whether QNetworkInformation's reachability (its enumeration's value)
// counts as a network: only "disconnected" does not.
bool reachability_up(int reachability);

// Over QNetworkInformation's reachability: only "disconnected" is down;
// online, local, site and unknown are up, and without a backend nothing is
// ever reported (the model's network stays up).
class QtNetworkWatch final : public NetworkWatch {
 public:
  void start(std::function<void(bool up)> changed) override;
};

// Waits for a call that reports its end through a callback: `start` gets
// the function to call (once, from any thread); the awaiting coroutine
// resumes on its own executor.
boost::asio::awaitable<void> until_called(std::function<void(std::function<void()> done)> start);

// The inert defaults.
std::unique_ptr<LauncherPanel> inert_launcher_panel();
std::shared_ptr<SearchIndex> inert_search_index();
std::unique_ptr<UpdateChecker> inert_update_checker();
std::shared_ptr<CommandLineLink> inert_command_line_link();
// The desktop's: nothing to open, nothing to prompt.
std::shared_ptr<PermissionActions> desktop_permission_actions();
std::shared_ptr<WindowContents> inert_window_contents();
std::shared_ptr<AppWindows> inert_app_windows();
std::shared_ptr<AskModel> inert_ask_model();

}  // namespace ostravane_app
