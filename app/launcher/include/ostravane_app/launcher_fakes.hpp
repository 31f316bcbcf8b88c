#pragma once
// In-memory stand-ins of the launcher's seams, for the models' tests: each
// keeps its values, sends its change notice as the real one would and notes
// the calls that reach beyond it.

#include <functional>
#include <string>
#include <vector>

#include "ostravane_app/launcher_seams.hpp"

namespace ostravane_app {

class MemorySearchModel final : public SearchModel {
 public:
  const std::string& query() const override { return query_; }
  void set_query(std::string query) override {
    if (query == query_) return;
    changes_.send();
    query_ = std::move(query);
    browsing_ = false;
    ++runs;
  }
  const std::vector<ostravane_ffi::FfiSearchHit>& hits() const override { return hits_; }
  void set_hits(std::vector<ostravane_ffi::FfiSearchHit> hits) override {
    changes_.send();
    hits_ = std::move(hits);
  }
  int selected() const override { return selected_; }
  void set_selected(int index) override {
    changes_.send();
    selected_ = index;
  }
  bool browsing() const override { return browsing_; }
  void set_browsing(bool on) override { browsing_ = on; }
  const std::map<std::string, std::filesystem::path>& urls() const override { return urls_; }
  void reveal_selected() override { calls.push_back("reveal " + std::to_string(selected_)); }
  void open_selected() override { calls.push_back("open " + std::to_string(selected_)); }
  void preview_selected() override { calls.push_back("preview " + std::to_string(selected_)); }
  ChangeNotice& changes() override { return changes_; }

  int runs = 0;  // search runs started by a changed query
  std::vector<std::string> calls;

 private:
  std::string query_;
  std::vector<ostravane_ffi::FfiSearchHit> hits_;
  int selected_ = 0;
  bool browsing_ = false;
  std::map<std::string, std::filesystem::path> urls_;
  ChangeNotice changes_;
};

class RecordingArranger final : public WindowArranger {
 public:
  std::optional<ArrangeFailure> apply(
      WindowLayout layout, const std::optional<ostravane_platform::RunningApp>& to) override {
    calls.push_back(std::string(identifier(layout)) + (to ? " " + to->name : std::string()));
    return outcome;
  }
  void prompt_for_trust() override { ++prompts; }

  std::optional<ArrangeFailure> outcome;  // what apply answers
  std::vector<std::string> calls;
  int prompts = 0;
};

class MemoryClipboardHistory final : public ClipboardHistory {
 public:
  void start() override {
    ++starts;
    if (on_start) on_start();
  }
  const std::vector<ClipEntry>& entries() const override { return entries_; }
  void set_entries(std::vector<ClipEntry> entries) {
    changes_.send();
    entries_ = std::move(entries);
  }
  ChangeNotice& changes() override { return changes_; }
  void copy(const ClipEntry& entry) override { calls.push_back("copy " + entry.id); }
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
  boost::asio::awaitable<std::optional<std::string>> recognize_text(ClipEntry entry) override {
    calls.push_back("recognize " + entry.id);
    co_return recognized;
  }

  int starts = 0;
  std::function<void()> on_start;
  bool trusted = true;
  std::optional<std::string> recognized;
  std::vector<std::string> calls;

 private:
  std::vector<ClipEntry> entries_;
  ChangeNotice changes_;
};

}  // namespace ostravane_app
