/*
 * Implements the desktop interfaces with plain in-memory classes whose state is mostly public. A
 * test sets the answer fields, passes the object on as its interface, then reads the recorded
 * calls and counters. Callbacks run synchronously inside the call that triggers them, so no event
 * loop is needed. Scripted answers are taken from the front of a queue, and an empty queue stands
 * for a cancelled dialog. Nothing here takes a lock, so an object shared between threads needs
 * outside synchronisation.
 */
#pragma once
// Recording stand-ins of the desktop seams, for the tests of the models
// above them: each keeps what it was asked, in order, and answers what the
// test scripted. No display, bus or X server is needed.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/app_events.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/hot_key.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/system_settings.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_platform {

class RecordingNotifier final : public Notifier {
 public:
  void set_categories(std::vector<NotificationCategory> c) override { categories = std::move(c); }
  // The answer arrives before this returns, so a caller must be ready for its callback to run at
  // once. A request with an empty callback is still counted.
  void request_authorization(std::function<void(bool)> done) override {
    ++authorization_requests;
    if (done) done(authorized);
  }
  void add(NotificationRequest request) override {
    // A refused request leaves no trace in added; with no will_present handler set, each request
    // is kept.
    if (will_present && !will_present(request)) return;
    added.push_back(std::move(request));
  }
  // The person answers a shown notification.
  void respond(const NotificationResponse& response) {
    // Without a handler the response is dropped silently.
    if (did_receive) did_receive(response);
  }

  bool authorized = true;
  int authorization_requests = 0;
  std::vector<NotificationCategory> categories;
  std::vector<NotificationRequest> added;
};

// Answers with the entries the test sets, counting the scans.
class RecordingDesktopApps final : public DesktopApps {
 public:
  std::vector<AppEntry> scan(std::string_view locale) override {
    ++scans;
    // Copied into a string because the view may not outlive the call.
    last_locale = std::string(locale);
    return apps;
  }
  std::vector<AppEntry> apps;
  int scans = 0;
  std::string last_locale;
};

// The settings panels: the identifiers in `available` open, each noted.
class RecordingSystemSettings final : public SystemSettings {
 public:
  bool can_open(std::string_view id) const override {
    return std::find(available.begin(), available.end(), id) != available.end();
  }
  bool open(std::string_view id) override {
    // An identifier that is not available is not noted, so opened lists successes only.
    if (!can_open(id)) return false;
    opened.emplace_back(id);
    return true;
  }
  std::vector<std::string> available;
  std::vector<std::string> opened;
};

// Calls that can fail are recorded before the outcome is decided, so a test sees the attempt as
// well when open, trash, a selection or a search is scripted to fail.
class RecordingWorkspace final : public Workspace {
 public:
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return open_succeeds;
  }
  void select_in_file_manager(const std::vector<std::filesystem::path>& items,
                              Failed failed = {}) override {
    selected.push_back(items);
    // The reason is reported before this returns, and only when a test set one and the caller
    // passed a handler.
    if (select_fails && failed) failed(*select_fails);
  }
  // No file is touched. On success "/tmp/a" gives "/trash/a"; only the last path component is
  // kept, so items of the same name from different folders give the same result.
  ostravane_types::Result<std::filesystem::path> trash(const std::filesystem::path& path) override {
    trashed.push_back(path);
    if (trash_fails) {
      return std::unexpected(ostravane_types::CoreError::io(ostravane_types::error::IoError::custom(
          path.string() + " could not be moved to the trash")));
    }
    return std::filesystem::path("/trash") / path.filename();
  }
  std::optional<RunningApp> frontmost_app() override { return frontmost; }
  bool activate(const RunningApp& app) override {
    activated.push_back(app);
    return true;
  }
  void terminate() override { ++terminations; }
  bool can_show_search() override {
    ++search_checks;
    return shows_search;
  }
  bool show_search(const std::string& query) override {
    searches.push_back(query);
    // One flag answers both search calls, so with shows_search off the query is recorded but
    // reported as not shown.
    return shows_search;
  }
  void relaunch() override { ++relaunches; }
  void open_in_terminal(const std::filesystem::path& path) override {
    terminal_scripts.push_back(path);
  }

  bool open_succeeds = true;
  std::vector<std::filesystem::path> terminal_scripts;  // open_in_terminal, in order
  bool shows_search = true;                             // the desktop has a search to open
  int search_checks = 0;
  std::vector<std::string> searches;
  bool trash_fails = false;
  // A selection then fails with this reason.
  std::optional<std::string> select_fails;
  std::optional<RunningApp> frontmost;
  std::vector<QUrl> opened;
  std::vector<std::vector<std::filesystem::path>> selected;
  std::vector<std::filesystem::path> trashed;
  std::vector<RunningApp> activated;
  int terminations = 0;
  int relaunches = 0;
};

// A pasteboard in memory; every write counts as a change, and every read
// but the change count is counted in `reads`.
class MemoryPasteboard final : public Pasteboard {
 public:
  // What one copy offers at once; `types` are further MIME types with their
  // bytes.
  struct Contents {
    std::optional<std::string> text;
    std::vector<std::filesystem::path> files;
    std::optional<QImage> image;
    std::map<std::string, std::string> types;
  };

  long change_count() const override { return changes; }
  std::optional<std::string> text() const override {
    ++reads;
    return contents_.text;
  }
  std::vector<std::filesystem::path> files() const override {
    ++reads;
    return contents_.files;
  }
  std::optional<QImage> image() const override {
    ++reads;
    return contents_.image;
  }
  // The order is fixed: text, files, image, then the further types in the map's key order. After
  // set_text_and_url this gives "text/plain" and then "text/uri-list".
  std::vector<std::string> types() const override {
    ++reads;
    std::vector<std::string> out;
    if (contents_.text) out.emplace_back("text/plain");
    if (!contents_.files.empty()) out.emplace_back("text/uri-list");
    if (contents_.image) out.emplace_back("image/png");
    for (const auto& [type, bytes] : contents_.types) out.push_back(type);
    return out;
  }
  // Looks only in the further types, so text stored by set_text is not found here under
  // "text/plain". The result holds at most limit bytes: ten stored bytes with a limit of 4 give
  // the first four, and shorter data comes back whole.
  std::optional<std::string> data(const std::string& type, std::size_t limit) const override {
    ++reads;
    auto found = contents_.types.find(type);
    if (found == contents_.types.end()) return std::nullopt;
    return found->second.substr(0, limit);
  }
  void clear() override {
    // Clearing counts as a change even when the pasteboard was already empty.
    contents_ = {};
    ++changes;
  }
  // Each setter builds fresh Contents, so a write replaces everything that was there and does not
  // add a second form beside it.
  void set_text(const std::string& text) override { set_contents({.text = text}); }
  void set_files(const std::vector<std::filesystem::path>& files) override {
    set_contents({.files = files});
  }
  void set_image(const QImage& image) override { set_contents({.image = image}); }
  // The URL is kept as the text/uri-list bytes.
  void set_text_and_url(const std::string& text, const QUrl& url) override {
    // The URL goes into types and not into files, so files() stays empty after this call.
    set_contents({.text = text, .types = {{"text/uri-list", url.toString().toStdString()}}});
  }
  // Another application's copy: one change.
  void set_contents(Contents contents) {
    contents_ = std::move(contents);
    ++changes;
  }

  long changes = 0;
  // Mutable because the const read methods count themselves.
  mutable int reads = 0;

 private:
  Contents contents_;
};

class ScriptedAlerts final : public Alerts {
 public:
  AlertAnswer run(const AlertSpec& spec) override {
    shown.push_back(spec);
    // The spec is already recorded at this point, so unscripted alerts show up in shown too.
    if (answers.empty()) return {};
    // Copied out first, since pop_front destroys the element the reference points to.
    AlertAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<AlertAnswer> answers;  // -1 (dismissed) once they run out
  std::vector<AlertSpec> shown;
};

// Open and save panels have separate queues, so their answers can be scripted independently of the
// order in which the two kinds are shown.
class ScriptedFilePanels final : public FilePanels {
 public:
  std::vector<std::filesystem::path> choose_open(const OpenPanelSpec& spec) override {
    asked.push_back(spec);
    // An empty list is the answer for a cancelled open panel; a test can also queue one
    // explicitly.
    if (choices.empty()) return {};
    auto choice = choices.front();
    choices.pop_front();
    return choice;
  }
  std::optional<std::filesystem::path> choose_save(const SavePanelSpec& spec) override {
    asked_save.push_back(spec);
    if (save_choices.empty()) return std::nullopt;
    auto choice = save_choices.front();
    save_choices.pop_front();
    return choice;
  }
  std::deque<std::vector<std::filesystem::path>> choices;
  std::vector<OpenPanelSpec> asked;
  // Each save panel's answer, in turn; none (or no answer left): cancelled.
  std::deque<std::optional<std::filesystem::path>> save_choices;
  std::vector<SavePanelSpec> asked_save;
};

// The counters count calls, not changes of state: registering twice leaves is_registered true and
// registrations at 2. Neither call can fail.
class RecordingLoginItem final : public LoginItem {
 public:
  bool registered() const override { return is_registered; }
  ostravane_types::Result<void> register_item() override {
    ++registrations;
    is_registered = true;
    return {};
  }
  ostravane_types::Result<void> unregister_item() override {
    ++unregistrations;
    is_registered = false;
    return {};
  }
  bool is_registered = false;
  int registrations = 0;
  int unregistrations = 0;
};

class RecordingAccessibility final : public Accessibility {
 public:
  bool trusted() override { return is_trusted; }
  bool post_paste(const std::optional<RunningApp>& target) override {
    // Without trust nothing is pasted, and the attempt is not recorded either.
    if (!is_trusted) return false;
    pastes.push_back(target);
    return true;
  }
  bool is_trusted = true;
  std::vector<std::optional<RunningApp>> pastes;
};

// The registered list holds each choice asked for, including off and refused ones, while current
// holds only the one in effect.
class RecordingHotKey final : public HotKeyRegistrar {
 public:
  bool register_key(HotKeyChoice choice) override {
    registered.push_back(choice);
    // Both off and a refusal clear current, so a refused choice also ends the one held before.
    // They differ in the return value: off reports true, a refusal false.
    current = choice == HotKeyChoice::off || refuse ? std::nullopt : std::optional(choice);
    return choice == HotKeyChoice::off || !refuse;
  }
  void unregister() override { current.reset(); }
  bool refuse = false;
  std::optional<HotKeyChoice> current;
  std::vector<HotKeyChoice> registered;
};

class FixedScreens final : public Screens {
 public:
  std::vector<ScreenInfo> all() const override { return screens; }
  // Picks the first screen in list order whose frame contains the pointer. A pointer outside them
  // all falls back to the first screen, and only an empty list gives no result.
  std::optional<ScreenInfo> current() const override {
    for (const auto& s : screens) {
      if (s.frame.contains(pointer_at)) return s;
    }
    return screens.empty() ? std::nullopt : std::optional(screens.front());
  }
  QPoint pointer() const override { return pointer_at; }
  // Both rectangles end at the same bottom edge, 32 + 868 = 900, and the default pointer lies
  // inside them.
  std::vector<ScreenInfo> screens = {{{0, 0, 1440, 900}, {0, 32, 1440, 868}, 2}};
  QPoint pointer_at{720, 450};
};

// The application's events as the test fires them; the handlers whose
// registration is still held run, in the order registered.
class RecordingAppEvents final : public AppEvents {
 public:
  Registration on_became_active(Handler handler) override {
    return add(active_, std::move(handler));
  }
  Registration on_window_became_key(Handler handler) override {
    return add(key_, std::move(handler));
  }
  void become_active() { fire(active_); }
  void window_became_key() { fire(key_); }

 private:
  using Slots = std::vector<std::weak_ptr<Handler>>;
  // The list keeps only a weak reference, and the returned registration carries the owning one. A
  // caller that drops its registration thereby removes its handler, with no explicit call.
  static Registration add(Slots& handlers, Handler handler) {
    auto held = std::make_shared<Handler>(std::move(handler));
    handlers.push_back(held);
    return held;
  }
  static void fire(Slots& handlers) {
    // Iterates over a copy, because a handler may register another one and so reallocate the list.
    // The newcomer first runs at the next event.
    const Slots now = handlers;
    // Locking skips a handler whose registration is gone, even if an earlier handler released it
    // in this same round, and keeps the running one alive until it returns. Expired slots stay in
    // the list and are passed over.
    for (const auto& slot : now)
      if (auto h = slot.lock()) (*h)();
  }
  Slots active_;
  Slots key_;
};

// Makes no sound; a test reads count to learn how often one was asked for.
class RecordingBeep final : public Beep {
 public:
  void play() override { ++count; }
  int count = 0;
};

}  // namespace ostravane_platform
