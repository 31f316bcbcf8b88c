/*
 * Lets tests drive the launcher's models without a real search, window arranging or clipboard. A
 * test sets the state and the answers through setters and public fields, and compares the lines in
 * `calls` with what it expected, in order. Setters that announce a change do so before they store
 * it, so a listener that reads during send() still gets the old value. The coroutines do nothing
 * until they are awaited or spawned, and then finish without waiting for anything.
 */
#pragma once
// In-memory stand-ins of the launcher's seams, for the models' tests: each
// keeps its values, sends its change notice as the real one would and notes
// the calls that reach beyond it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/launcher_seams.hpp"

namespace ostravane_app {

// Keeps what it is given: set_hits replaces the hits as they are and
// leaves the selection where it was set. Runs (a changed query or kind) are
// counted and nothing is searched; the lookups and actions are noted in
// `calls`, and the lookups fill `urls` and `posters` from what the test put
// in `known_urls` and `known_posters`.
class MemorySearchModel final : public SearchModel {
 public:
  const std::string& query() const override { return query_; }
  // The same query again is ignored: no notice and no run. A new one also ends browsing, so
  // setting "a" twice on a fresh model gives one run.
  void set_query(std::string query) override {
    if (query == query_) return;
    changes_.send();
    query_ = std::move(query);
    browsing_ = false;
    ++runs;
  }
  Kind kind() const override { return kind_; }
  // Counts a run like a new query, but leaves browsing as it was.
  void set_kind(Kind kind) override {
    if (kind == kind_) return;
    changes_.send();
    kind_ = kind;
    ++runs;
  }
  const std::vector<Hit>& hits() const override { return hits_; }
  void set_hits(std::vector<Hit> hits) override {
    changes_.send();
    hits_ = std::move(hits);
  }
  int selected() const override { return selected_; }
  // Takes any index, outside the hits too, and announces even an unchanged one; current() does the
  // range check.
  void set_selected(int index) override {
    changes_.send();
    selected_ = index;
  }
  std::optional<Hit> current() const override {
    // With no hits even the initial selection 0 is out of range, so the answer is none. The size
    // is cast to int to keep the comparison signed.
    if (selected_ < 0 || selected_ >= static_cast<int>(hits_.size())) return std::nullopt;
    return hits_[static_cast<std::size_t>(selected_)];
  }
  bool searching() const override { return searching_; }
  bool server_down() const override { return server_down_; }
  // Sets both flags under a single notice.
  void set_state(bool searching, bool server_down) {
    changes_.send();
    searching_ = searching;
    server_down_ = server_down;
  }
  bool browsing() const override { return browsing_; }
  // Sends no notice, unlike the setters above.
  void set_browsing(bool on) override { browsing_ = on; }
  const std::map<std::string, std::filesystem::path>& urls() const override { return urls_; }
  const std::map<std::string, std::optional<std::filesystem::path>>& posters() const override {
    return posters_;
  }
  // Each call is noted, but the first one settles the poster: an id missing from known_posters is
  // stored as none, and adding it there later changes nothing. The hit is taken by value, so the
  // coroutine owns its copy.
  boost::asio::awaitable<void> load_poster(Hit hit) override {
    calls.push_back("poster " + hit.node.id);
    if (!posters_.contains(hit.node.id)) {
      changes_.send();
      auto known = known_posters.find(hit.node.id);
      posters_[hit.node.id] =
          known == known_posters.end() ? std::nullopt : std::optional(known->second);
    }
    co_return;
  }
  boost::asio::awaitable<void> resolve_url(Hit hit) override {
    calls.push_back("url " + hit.node.id);
    // Unlike a poster, an unknown URL leaves no entry and sends no notice, so a later call can
    // still fill it in.
    if (auto known = known_urls.find(hit.node.id);
        known != known_urls.end() && !urls_.contains(hit.node.id)) {
      changes_.send();
      urls_[hit.node.id] = known->second;
    }
    co_return;
  }
  // Notes the selected index as it is, without checking that a hit is there.
  void reveal_selected() override { calls.push_back("reveal " + std::to_string(selected_)); }
  void open_selected() override { calls.push_back("open " + std::to_string(selected_)); }
  void preview_selected() override { calls.push_back("preview " + std::to_string(selected_)); }
  void search_in_finder() override { calls.push_back("search in finder " + query_); }
  ChangeNotice& changes() override { return changes_; }

  int runs = 0;  // search runs started by a changed query or kind
  std::vector<std::string> calls;
  std::map<std::string, std::filesystem::path> known_urls;
  std::map<std::string, std::filesystem::path> known_posters;

 private:
  std::string query_;
  Kind kind_ = Kind::any;
  std::vector<Hit> hits_;
  int selected_ = 0;
  bool searching_ = false;
  bool server_down_ = false;
  bool browsing_ = false;
  std::map<std::string, std::filesystem::path> urls_;
  std::map<std::string, std::optional<std::filesystem::path>> posters_;
  ChangeNotice changes_;
};

class RecordingArranger final : public WindowArranger {
 public:
  std::optional<ArrangeFailure> apply(
      WindowLayout layout, const std::optional<ostravane_platform::RunningApp>& to) override {
    // The layout's identifier, followed by a space and the app's name when a target was given.
    calls.push_back(std::string(identifier(layout)) + (to ? " " + to->name : std::string()));
    return outcome;
  }
  void prompt_for_trust() override { ++prompts; }

  std::optional<ArrangeFailure> outcome;  // what apply answers
  std::vector<std::string> calls;
  int prompts = 0;
};

// Edits to the history work on a copy of the entries and hand it to set_entries, so each sends
// exactly one notice, also when no entry matched.
class MemoryClipboardHistory final : public ClipboardHistory {
 public:
  void start() override {
    ++starts;
    // Runs after the count went up, so the hook can already see this start in `starts`.
    if (on_start) on_start();
  }
  const std::vector<ClipEntry>& entries() const override { return entries_; }
  void set_entries(std::vector<ClipEntry> entries) {
    changes_.send();
    entries_ = std::move(entries);
  }
  ChangeNotice& changes() override { return changes_; }
  void copy(const ClipEntry& entry) override { calls.push_back("copy " + entry.id); }
  // The call is noted even when `trusted` is false and the paste is reported as not done; the
  // entries stay as they are.
  bool paste(const ClipEntry& entry,
             const std::optional<ostravane_platform::RunningApp>& target) override {
    calls.push_back("paste " + entry.id + (target ? " to " + target->name : std::string()));
    return trusted;
  }
  bool paste_text(const std::string& text,
                  const std::optional<ostravane_platform::RunningApp>& target) override {
    calls.push_back("paste text " + text + (target ? " to " + target->name : std::string()));
    return trusted;
  }
  void toggle_pin(const ClipEntry& entry) override {
    auto entries = entries_;
    for (auto& e : entries) {
      if (e.id == entry.id) e.pinned = !e.pinned;
    }
    set_entries(std::move(entries));
  }
  void remove(const ClipEntry& entry) override {
    auto entries = entries_;
    std::erase_if(entries, [&](const ClipEntry& e) { return e.id == entry.id; });
    set_entries(std::move(entries));
  }
  // Gives the same preset text for any entry, and none until a test sets it.
  boost::asio::awaitable<std::optional<std::string>> recognize_text(ClipEntry entry) override {
    calls.push_back("recognize " + entry.id);
    co_return recognized;
  }
  // Only noted: `retention` removes no entries here.
  void prune() override { calls.push_back("prune"); }
  void clear() override {
    calls.push_back("clear");
    auto entries = entries_;
    // Pinned entries survive a clear.
    std::erase_if(entries, [](const ClipEntry& e) { return !e.pinned; });
    set_entries(std::move(entries));
  }
  bool enabled() const override { return capture_enabled; }
  int retention_days() const override { return retention; }

  int starts = 0;
  std::function<void()> on_start;
  bool trusted = true;
  bool capture_enabled = true;
  int retention = 30;
  std::optional<std::string> recognized;
  std::vector<std::string> calls;

 private:
  std::vector<ClipEntry> entries_;
  ChangeNotice changes_;
};

}  // namespace ostravane_app
