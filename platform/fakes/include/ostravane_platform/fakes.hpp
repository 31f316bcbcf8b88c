#pragma once
// Recording stand-ins of the desktop seams, for the tests of the models
// above them: each keeps what it was asked, in order, and answers what the
// test scripted. No display, bus or X server is needed.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/hot_key.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_platform {

class RecordingNotifier final : public Notifier {
 public:
  void set_categories(std::vector<NotificationCategory> c) override { categories = std::move(c); }
  void request_authorization(std::function<void(bool)> done) override {
    ++authorization_requests;
    if (done) done(authorized);
  }
  void add(NotificationRequest request) override {
    if (will_present && !will_present(request)) return;
    added.push_back(std::move(request));
  }
  // The person answers a shown notification.
  void respond(const NotificationResponse& response) {
    if (did_receive) did_receive(response);
  }

  bool authorized = true;
  int authorization_requests = 0;
  std::vector<NotificationCategory> categories;
  std::vector<NotificationRequest> added;
};

class RecordingWorkspace final : public Workspace {
 public:
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return open_succeeds;
  }
  void select_in_file_manager(const std::vector<std::filesystem::path>& items,
                              Failed failed = {}) override {
    selected.push_back(items);
    if (select_fails && failed) failed(*select_fails);
  }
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
    return shows_search;
  }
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
};

// A pasteboard in memory; every write counts as a change.
class MemoryPasteboard final : public Pasteboard {
 public:
  long change_count() const override { return changes; }
  std::optional<std::string> text() const override { return text_; }
  std::vector<std::filesystem::path> files() const override { return files_; }
  std::optional<QImage> image() const override { return image_; }
  void clear() override {
    text_.reset();
    files_.clear();
    image_.reset();
    ++changes;
  }
  void set_text(const std::string& text) override {
    clear();
    text_ = text;
  }
  void set_files(const std::vector<std::filesystem::path>& files) override {
    clear();
    files_ = files;
  }
  void set_image(const QImage& image) override {
    clear();
    image_ = image;
  }

  long changes = 0;

 private:
  std::optional<std::string> text_;
  std::vector<std::filesystem::path> files_;
  std::optional<QImage> image_;
};

class ScriptedAlerts final : public Alerts {
 public:
  AlertAnswer run(const AlertSpec& spec) override {
    shown.push_back(spec);
    if (answers.empty()) return {};
    AlertAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<AlertAnswer> answers;  // -1 (dismissed) once they run out
  std::vector<AlertSpec> shown;
};

class ScriptedFilePanels final : public FilePanels {
 public:
  std::vector<std::filesystem::path> choose_open(const OpenPanelSpec& spec) override {
    asked.push_back(spec);
    if (choices.empty()) return {};
    auto choice = choices.front();
    choices.pop_front();
    return choice;
  }
  std::deque<std::vector<std::filesystem::path>> choices;
  std::vector<OpenPanelSpec> asked;
};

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
    if (!is_trusted) return false;
    pastes.push_back(target);
    return true;
  }
  bool is_trusted = true;
  std::vector<std::optional<RunningApp>> pastes;
};

class RecordingHotKey final : public HotKeyRegistrar {
 public:
  bool register_key(HotKeyChoice choice) override {
    registered.push_back(choice);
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
  std::optional<ScreenInfo> current() const override {
    for (const auto& s : screens) {
      if (s.frame.contains(pointer_at)) return s;
    }
    return screens.empty() ? std::nullopt : std::optional(screens.front());
  }
  QPoint pointer() const override { return pointer_at; }
  std::vector<ScreenInfo> screens = {{{0, 0, 1440, 900}, {0, 32, 1440, 868}, 2}};
  QPoint pointer_at{720, 450};
};

}  // namespace ostravane_platform
