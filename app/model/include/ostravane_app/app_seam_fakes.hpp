/*
 * Stands in for the model's seams with plain in-memory state, so that a test can set up answers,
 * run the model and then read back what happened. Public fields serve both ends: some are set
 * beforehand and steer the replies, others are counters and lists to assert on. Fakes built with
 * the same journal pointer append to one vector, which is what makes order across seams readable.
 * Some calls leave no journal entry and show only in a field. The update checker and the network
 * watch also push changes back to the model when the test tells them to.
 */
#pragma once
// Recording stand-ins of the application model's seams, for its tests: each
// keeps what it was asked and, when given a journal, writes each call there
// too, so that a test reads the order of calls across seams.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostravane_app/app_seams.hpp"

namespace ostravane_app {

using Journal = std::shared_ptr<std::vector<std::string>>;

// A null journal, the default of the constructors here, makes this a no-op, so a test that does
// not care about order passes nothing. Copies of the pointer share one vector, and entries stand
// in the order the calls were made.
inline void note(const Journal& journal, std::string entry) {
  if (journal) journal->push_back(std::move(entry));
}

// Hiding through order_out() and through dismiss() leaves the same visibility but separate counts
// and entries, so a test can tell which path the model took. Setting `is_visible` directly gives a
// starting state without counting a show.
class RecordingLauncherPanel final : public LauncherPanel {
 public:
  explicit RecordingLauncherPanel(Journal journal = {}) : journal_(std::move(journal)) {}
  LauncherModel* launcher() override { return launcher_model; }
  void show() override {
    ++shows;
    is_visible = true;
    note(journal_, "panel.show");
  }
  void order_out() override {
    ++order_outs;
    is_visible = false;
    note(journal_, "panel.order_out");
  }
  void dismiss() override {
    ++dismissals;
    is_visible = false;
    note(journal_, "panel.dismiss");
  }
  bool visible() const override { return is_visible; }

  bool is_visible = false;
  int shows = 0, order_outs = 0, dismissals = 0;
  LauncherModel* launcher_model = nullptr;  // held, never owned

 private:
  Journal journal_;
};

class RecordingSearchIndex final : public SearchIndex {
 public:
  explicit RecordingSearchIndex(Journal journal = {}) : journal_(std::move(journal)) {}
  void connect(AppModel* m) override {
    model = m;
    note(journal_, "index.connect");
  }
  void sync() override {
    ++syncs;
    note(journal_, "index.sync");
  }
  // The body of a Boost.Asio awaitable runs only once it is awaited or spawned. The count and the
  // entry therefore prove that the model ran the pass, not merely that it called the function and
  // dropped the result. The other coroutines here work the same way.
  boost::asio::awaitable<void> sync_and_wait() override {
    ++awaited_syncs;
    note(journal_, "index.sync_and_wait");
    co_return;
  }
  boost::asio::awaitable<void> reset() override {
    ++resets;
    note(journal_, "index.reset");
    co_return;
  }
  AppModel* model = nullptr;
  int syncs = 0, awaited_syncs = 0, resets = 0;

 private:
  Journal journal_;
};

class RecordingUpdateChecker final : public UpdateChecker {
 public:
  explicit RecordingUpdateChecker(Journal journal = {}) : journal_(std::move(journal)) {}
  void start() override {
    ++starts;
    note(journal_, "updater.start");
  }
  // Finds nothing by itself: what is on offer stays as it was until the test calls offer(), so the
  // outcome of a check is scripted separately from the request.
  boost::asio::awaitable<void> check() override {
    ++checks;
    note(journal_, "updater.check");
    co_return;
  }
  std::optional<UpdateRelease> available() const override { return offered; }
  UpdateState state() const override { return current; }
  std::optional<std::int64_t> last_checked() const override { return checked; }
  std::string current_version() const override {
    // The qualified call bypasses virtual dispatch; unqualified, it would call this override again
    // without end. The fallback is evaluated even when `version` is set, because value_or takes
    // its argument already computed.
    return version.value_or(UpdateChecker::current_version());
  }
  void update() override {
    ++updates;
    note(journal_, "updater.update");
  }
  // A check found `release` (none: nothing on offer any more).
  void offer(std::optional<UpdateRelease> release) {
    // Stored before the notice goes out, so that a listener calling available() from its handler
    // reads the new release. The two setters below keep the same order. Assigning the public
    // fields directly changes the answers without telling anyone.
    offered = std::move(release);
    changes().send();
  }
  void set_state(UpdateState state) {
    current = std::move(state);
    changes().send();
  }
  void set_last_checked(std::optional<std::int64_t> at) {
    checked = at;
    changes().send();
  }
  std::optional<UpdateRelease> offered;
  UpdateState current;
  std::optional<std::int64_t> checked;
  std::optional<std::string> version;  // the bundle's when none
  int starts = 0, checks = 0, updates = 0;

 private:
  Journal journal_;
};

// A link whose state the test sets; an install or a link makes it
// `installed` unless `refuse` (then `link` throws and `install` is false).
class RecordingCommandLineLink final : public CommandLineLink {
 public:
  explicit RecordingCommandLineLink(Journal journal = {}) : journal_(std::move(journal)) {}
  CommandLineState state() const override { return current; }
  void link() override {
    ++links;
    note(journal_, "cli.link");
    // Checked after the count and the entry, so a refused attempt is still recorded; the throw
    // leaves `current` untouched.
    if (refuse) {
      throw std::filesystem::filesystem_error("refused",
                                              std::make_error_code(std::errc::permission_denied));
    }
    current = CommandLineState::installed();
  }
  boost::asio::awaitable<bool> install() override {
    ++installs;
    note(journal_, "cli.install");
    if (!refuse) current = CommandLineState::installed();
    co_return current == CommandLineState::installed();
  }
  void repair_at_launch() override {
    ++repairs;
    note(journal_, "cli.repair");
  }
  boost::asio::awaitable<void> uninstall() override {
    ++uninstalls;
    note(journal_, "cli.uninstall");
    // Only an installed link is removed. An `unavailable` state stays so, and a `not_installed`
    // one keeps its occupant instead of being overwritten with an empty one.
    if (current == CommandLineState::installed()) current = CommandLineState::not_installed();
    co_return;
  }
  boost::asio::awaitable<bool> run_as_administrator(std::string command,
                                                    std::string prompt) override {
    // Must come before the next line, which moves `prompt` away. The journal gets the prompt only;
    // the command is found in `administrator_calls`. Nothing is run, and the answer depends on
    // `refuse` alone.
    note(journal_, "cli.admin " + prompt);
    administrator_calls.emplace_back(std::move(command), std::move(prompt));
    co_return !refuse;
  }
  CommandLineState current = CommandLineState::unavailable();
  bool refuse = false;
  int repairs = 0, uninstalls = 0, installs = 0, links = 0;
  std::vector<std::pair<std::string, std::string>> administrator_calls;

 private:
  Journal journal_;
};

// Counts the permission views' system-settings actions; `can` answers both
// questions.
class RecordingPermissionActions final : public PermissionActions {
 public:
  explicit RecordingPermissionActions(Journal journal = {}) : journal_(std::move(journal)) {}
  bool can_open_extension_settings() const override { return can; }
  void open_extension_settings() override {
    ++extension_settings;
    note(journal_, "permissions.extension_settings");
  }
  bool can_prompt_for_accessibility() const override { return can; }
  void prompt_for_accessibility() override {
    ++accessibility_prompts;
    note(journal_, "permissions.accessibility");
  }
  bool can = true;
  int extension_settings = 0, accessibility_prompts = 0;

 private:
  Journal journal_;
};

// Contents named by their kind ("qrc:/info.qml"), each noting what it was
// built with ("info sp_1 n_1 clip.mov tab=1 folder=0"); `fitting` is every
// content's fitting size.
class FixedWindowContents final : public WindowContents {
 public:
  WindowContent welcome() override { return made("welcome", "welcome"); }
  WindowContent settings() override { return made("settings", "settings"); }
  WindowContent ask() override { return made("ask", "ask"); }
  WindowContent info(const NodeWindowArgs& a) override {
    // The tab is written as its enumerator's position: `comments` gives tab=1, the default `ai`
    // gives tab=3. Reordering InfoTab changes these strings. With a null core the text reads "info
    // sp_1 n_1 clip.mov no-core tab=3 folder=0".
    return made("info", "info " + describe(a) + " tab=" + std::to_string(static_cast<int>(a.tab)) +
                            " folder=" + std::to_string(a.is_folder));
  }
  WindowContent preview(const NodeWindowArgs& a) override {
    return made("preview", "preview " + describe(a));
  }
  WindowContent offline(const NodeWindowArgs& a) override {
    return made("offline", "offline " + describe(a));
  }
  std::vector<std::string> built;
  QSize fitting;

 private:
  static std::string describe(const NodeWindowArgs& a) {
    return a.space_id + " " + a.node_id + " " + a.name + (a.core ? "" : " no-core");
  }
  WindowContent made(const char* kind, std::string what) {
    built.push_back(std::move(what));
    WindowContent c;
    c.source = QUrl(QStringLiteral("qrc:/%1.qml").arg(QLatin1String(kind)));
    c.size = fitting;
    return c;
  }
};

// A chat model that notes its calls.
class RecordingAskModel final : public AskModel {
 public:
  explicit RecordingAskModel(Journal journal = {}) : journal_(std::move(journal)) {}
  void set_attachment(std::optional<AskAttachment> a) override {
    attachment = std::move(a);
    // Reads the member, since the parameter has been moved from; "-" stands for a cleared
    // attachment.
    note(journal_, "ask.attachment " + (attachment ? attachment->node_id : std::string("-")));
  }
  void advance_focus() override { ++focus_tick; }
  bool models_loaded() const override { return loaded; }
  void mark_models_loaded() override {
    loaded = true;
    note(journal_, "ask.models_loaded");
  }
  bool any_available() const override { return available; }
  void new_chat() override {
    // Cleared directly and not through set_attachment(), so a new chat leaves one entry and no
    // "ask.attachment -" before it. The draft and the two flags stay as they were.
    attachment.reset();
    ++focus_tick;
    note(journal_, "ask.new_chat");
  }
  void refresh_available() override { note(journal_, "ask.refresh_available"); }
  boost::asio::awaitable<void> refresh_agents() override {
    note(journal_, "ask.refresh_agents");
    co_return;
  }
  void send(const std::string& q) override { note(journal_, "ask.send " + q); }
  void set_draft(const std::string& text) override {
    draft = text;
    note(journal_, "ask.draft " + text);
  }
  std::optional<AskAttachment> attachment;
  int focus_tick = 0;
  bool loaded = false;
  bool available = false;
  std::string draft;

 private:
  Journal journal_;
};

// Creates no real windows. `open_keys` follows what is open now, while `opened`, `replaced`,
// `fronted` and `policies` only grow and keep repeats. Fronting, activating and policy changes are
// not journaled, so their order against other seams cannot be read there.
class RecordingAppWindows final : public AppWindows {
 public:
  explicit RecordingAppWindows(Journal journal = {}) : journal_(std::move(journal)) {}
  bool open(const std::string& key, const WindowContent& content) override {
    opened.emplace_back(key, content);
    open_keys.push_back(key);
    note(journal_, "windows.open " + key);
    return true;
  }
  bool front(const std::string& key) override {
    fronted.push_back(key);
    return true;
  }
  bool replace(const std::string& key, const WindowContent& content) override {
    replaced.emplace_back(key, content);
    note(journal_, "windows.replace " + key);
    return true;
  }
  std::optional<QRect> frame(const std::string& key) const override {
    // Answers from what the test put in `frames`; opening or closing a window does not touch that
    // map.
    auto found = frames.find(key);
    return found == frames.end() ? std::nullopt : std::optional(found->second);
  }
  void activate() override { ++activations; }
  ActivationPolicy policy() const override { return current; }
  void set_policy(ActivationPolicy policy) override {
    current = policy;
    policies.push_back(policy);
  }
  // The key's window closes (the model or the person closes it).
  void close(const std::string& key) override {
    note(journal_, "windows.close " + key);
    // Runs while the key is still in `open_keys`, matching the interface's rule that the callback
    // comes before the window closes. The check matters because calling an empty std::function
    // throws. The erase then drops every entry equal to the key.
    if (will_close) will_close(key);
    std::erase(open_keys, key);
  }

  std::vector<std::pair<std::string, WindowContent>> opened;
  std::vector<std::pair<std::string, WindowContent>> replaced;
  std::map<std::string, QRect> frames;
  std::vector<std::string> open_keys;
  std::vector<std::string> fronted;
  std::vector<ActivationPolicy> policies;
  ActivationPolicy current = ActivationPolicy::accessory;
  int activations = 0;

 private:
  Journal journal_;
};

// A network that changes when the test says.
class ManualNetworkWatch final : public NetworkWatch {
 public:
  explicit ManualNetworkWatch(Journal journal = {}) : journal_(std::move(journal)) {}
  void start(std::function<void(bool up)> changed) override {
    // Only keeps the callback: no first state is reported, as if the current one were unknown. A
    // second start replaces the first callback.
    changed_ = std::move(changed);
    note(journal_, "network.start");
  }
  void report(bool up) {
    // Calls the model synchronously, so its reaction has begun by the time report() returns;
    // before start() a report is dropped.
    if (changed_) changed_(up);
  }
  bool started() const { return static_cast<bool>(changed_); }

 private:
  Journal journal_;
  std::function<void(bool)> changed_;
};

}  // namespace ostravane_app
