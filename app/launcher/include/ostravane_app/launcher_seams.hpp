#pragma once
// What the launcher model asks of the parts built beside it: the search
// model of file results, the window arranger and the clipboard history.
// Each is an interface with a change notice where it publishes; the
// in-memory stand-ins in launcher_fakes.hpp serve the tests until the real
// ones arrive with the panel and the desktop integration. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/search_results.hpp"
#include "ostravane_platform/running_app.hpp"

namespace ostravane_app {

// A list of listeners told before each change of a published value. A
// listener stays subscribed while the returned token lives.
class ChangeNotice {
 public:
  using Token = std::shared_ptr<std::function<void()>>;
  [[nodiscard]] Token subscribe(std::function<void()> listener);
  void send();

 private:
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
};

// The launcher's search over the person's files: the query and the kind
// it narrows by, the hits shown, the state of the service's search, the
// posters and file locations looked up per node id, and what the launcher
// does with the selected hit.
class SearchModel {
 public:
  using Hit = ostravane_ffi::FfiSearchHit;
  using Kind = ostravane_kit::SearchResults::Kind;

  virtual ~SearchModel() = default;
  virtual const std::string& query() const = 0;
  // A query different from the current one clears `browsing` and starts a
  // new search run.
  virtual void set_query(std::string query) = 0;
  virtual Kind kind() const = 0;
  // A kind different from the current one starts a new search run.
  virtual void set_kind(Kind kind) = 0;
  virtual const std::vector<Hit>& hits() const = 0;
  // Replaces the hits, keeping the selection on the same node.
  virtual void set_hits(std::vector<Hit> hits) = 0;
  virtual int selected() const = 0;
  virtual void set_selected(int index) = 0;
  // The hit at `selected`, when it is within the hits.
  virtual std::optional<Hit> current() const = 0;
  // A service search is pending for the current query.
  virtual bool searching() const = 0;
  // The last service search failed: the hits are the local ones.
  virtual bool server_down() const = 0;
  // Set when the launcher's selection moves onto a file result.
  virtual bool browsing() const = 0;
  virtual void set_browsing(bool on) = 0;
  // The file's local path by node id, where known.
  virtual const std::map<std::string, std::filesystem::path>& urls() const = 0;
  // The path of a readable poster picture by node id; a key without a path
  // was looked up and has none, and is not looked up again.
  virtual const std::map<std::string, std::optional<std::filesystem::path>>& posters() const = 0;
  // Makes sure `posters` has an entry for the hit's node (when it can).
  virtual boost::asio::awaitable<void> load_poster(Hit hit) = 0;
  // Makes sure `urls` has the hit's local path when it can be had.
  virtual boost::asio::awaitable<void> resolve_url(Hit hit) = 0;
  virtual void reveal_selected() = 0;
  virtual void open_selected() = 0;
  virtual void preview_selected() = 0;
  // Hands the query to the desktop's own search.
  virtual void search_in_finder() = 0;
  // Sent before each change of a published value: the query, the kind, the
  // hits, the selection, searching, server_down, urls and posters.
  virtual ChangeNotice& changes() = 0;
};

// The thirteen window arrangements, in their order.
enum class WindowLayout {
  leftHalf,
  rightHalf,
  topHalf,
  bottomHalf,
  firstThird,
  centerThird,
  lastThird,
  firstTwoThirds,
  lastTwoThirds,
  maximize,
  almostMaximize,
  center,
  nextDisplay,
};
inline constexpr WindowLayout kWindowLayouts[] = {
    WindowLayout::leftHalf,    WindowLayout::rightHalf,      WindowLayout::topHalf,
    WindowLayout::bottomHalf,  WindowLayout::firstThird,     WindowLayout::centerThird,
    WindowLayout::lastThird,   WindowLayout::firstTwoThirds, WindowLayout::lastTwoThirds,
    WindowLayout::maximize,    WindowLayout::almostMaximize, WindowLayout::center,
    WindowLayout::nextDisplay,
};
// The case name ("leftHalf").
std::string_view identifier(WindowLayout layout);
// "Left Half" (the English text; the views localise it).
std::string_view title(WindowLayout layout);
// The symbol's name ("rectangle.lefthalf.filled").
std::string_view symbol(WindowLayout layout);

enum class ArrangeFailure { notTrusted, noWindow, other };

// Moves and resizes the focused window of an application.
class WindowArranger {
 public:
  virtual ~WindowArranger() = default;
  // Sets the target's focused window to the layout's frame on its screen.
  // notTrusted without the right to move other windows; noWindow with no
  // target or no focused window.
  virtual std::optional<ArrangeFailure> apply(
      WindowLayout layout, const std::optional<ostravane_platform::RunningApp>& to) = 0;
  // Asks the system to prompt for that right.
  virtual void prompt_for_trust() = 0;
};

// One entry of the clipboard history. Two entries are equal when all
// their fields are.
struct ClipEntry {
  enum class Kind { text, link, image, files };
  std::string id;  // an upper-case UUID, made at capture
  Kind kind = Kind::text;
  std::optional<std::string> text;                          // text and link entries
  std::optional<std::vector<std::filesystem::path>> files;  // files entries
  // Image entries: the PNG's name in the history's images folder, and the
  // pixel size.
  std::optional<std::string> image;
  std::optional<std::int64_t> image_width;
  std::optional<std::int64_t> image_height;
  // The application in front at the (last) capture: its shown name and its
  // identifier (on Linux, its window class).
  std::optional<std::string> app_name;
  std::optional<std::string> app_bundle;
  double date = 0;  // milliseconds since 1970, with their fraction
  bool pinned = false;
  bool operator==(const ClipEntry&) const = default;

  // Text and links: the text trimmed of white space and line breaks, split
  // at line breaks, its first non-empty piece as it is. "Image (W×H)" or
  // "Image"; one file's name, else "N files".
  std::string title() const;
  // The text, the file paths and the application's name, those present,
  // joined by blanks.
  std::string search_text() const;
};

// The seven applications whose copies the history skips unless the person
// lists others ("clipboard.ignoredApps"): window classes where the
// application has a Linux build, else its Mac identifier.
const std::vector<std::string>& clipboard_default_ignored_apps();

// The application's clipboard history.
class ClipboardHistory {
 public:
  virtual ~ClipboardHistory() = default;
  // Starts watching the pasteboard (every 0.5 s) after pruning old
  // entries; does nothing once started. The stand-ins watch nothing.
  virtual void start() {}
  virtual const std::vector<ClipEntry>& entries() const = 0;
  // Sent before each change of the entries.
  virtual ChangeNotice& changes() = 0;
  virtual void copy(const ClipEntry& entry) = 0;
  // False when the paste cannot be sent (no right to type elsewhere).
  virtual bool paste(const ClipEntry& entry,
                     const std::optional<ostravane_platform::RunningApp>& target) = 0;
  virtual bool paste_text(const std::string& text,
                          const std::optional<ostravane_platform::RunningApp>& target) = 0;
  virtual void toggle_pin(const ClipEntry& entry) = 0;
  virtual void remove(const ClipEntry& entry) = 0;
  // The text read from an image entry, lines joined by line breaks; none
  // when the image cannot be read or holds no text.
  virtual boost::asio::awaitable<std::optional<std::string>> recognize_text(ClipEntry entry) = 0;
  // What the settings' clipboard pane calls: the age and count limits
  // applied now, every unpinned entry removed, and the settings as read now.
  virtual void prune() = 0;
  virtual void clear() = 0;
  virtual bool enabled() const = 0;
  virtual int retention_days() const = 0;
  virtual const std::vector<std::string>& default_ignored_apps() const {
    return clipboard_default_ignored_apps();
  }
};

}  // namespace ostravane_app
