#pragma once
// The desktop's search of the person's files, as the application sets it
// up: the index file (FtsSearchIndex, in the application's XDG data folder
// beside the core's data directory), the app model's search index over it
// (SpotlightIndex), and the desktop shell's search provider on the session
// bus, whose opened results reach the application's delegate. Main thread.

#include <QDBusConnection>
#include <filesystem>
#include <functional>
#include <memory>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/search_index.hpp"

namespace ostravane_platform {
class SearchProviderService;
}

namespace ostravane_app {

class SpotlightIndex;

class DesktopSearch {
 public:
  struct Options {
    std::filesystem::path file = ostravane_platform::FtsSearchIndex::default_file();
    std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  };
  // The application's own file, on the installed main executor.
  DesktopSearch();
  explicit DesktopSearch(Options options);
  // Leaves the bus.
  ~DesktopSearch();
  DesktopSearch(const DesktopSearch&) = delete;
  DesktopSearch& operator=(const DesktopSearch&) = delete;

  // The app model's search index (AppServices::search_index).
  std::shared_ptr<SearchIndex> index() const;
  const std::shared_ptr<ostravane_platform::FtsSearchIndex>& file_index() const { return fts_; }

  // Serves the shell's search on `bus`; an opened result goes to `opened`
  // as a user activity of type SearchIndex::kResultActivity with its
  // identifier under SearchIndex::kItemIdentifier. Without a connected bus,
  // or when the bus refuses the provider, one log line and nothing served.
  void serve(const QDBusConnection& bus, std::function<void(const UserActivity&)> opened);
  bool serving() const { return provider_ != nullptr; }

 private:
  std::shared_ptr<ostravane_platform::FtsSearchIndex> fts_;
  std::shared_ptr<SpotlightIndex> spotlight_;
  std::unique_ptr<ostravane_platform::SearchProviderService> provider_;
};

}  // namespace ostravane_app
