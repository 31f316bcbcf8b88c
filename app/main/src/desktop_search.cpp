/*
 * Makes the search index of the person's files and offers it to the desktop. SpotlightIndex has
 * the full-text index as its sink, and the search provider is given that same index, so both work
 * on one store. A result the person picks comes back through serve's callback as a user activity.
 */
#include "ostravane_app/desktop_search.hpp"

#include <utility>

#include "ostravane_app/spotlight_index.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/search_provider.hpp"

namespace ostravane_app {

namespace {

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "Spotlight");
  return log;
}

}  // namespace

DesktopSearch::DesktopSearch(Options options) {
  auto main = options.main ? options.main : ostravane_platform::MainExecutor::main();
  fts_ = std::make_shared<ostravane_platform::FtsSearchIndex>(
      ostravane_platform::FtsSearchIndex::Options{.file = std::move(options.file), .main = main});
  // An index that cannot be opened is logged and still handed on as the sink, so construction goes
  // on without search.
  if (!fts_->available()) log().error("the search index can't be opened: " + fts_->open_error());
  spotlight_ =
      std::make_shared<SpotlightIndex>(SpotlightIndex::Options{.sink = fts_, .main = main});
}

DesktopSearch::DesktopSearch() : DesktopSearch(Options{}) {}

DesktopSearch::~DesktopSearch() = default;

std::shared_ptr<SearchIndex> DesktopSearch::index() const { return spotlight_; }

void DesktopSearch::serve(const QDBusConnection& bus,
                          std::function<void(const UserActivity&)> opened) {
  // After a success, further calls do nothing. provider_ is set only once start succeeded, so
  // after a failure, or without a bus, a later call can try again.
  if (provider_) return;
  if (!bus.isConnected()) {
    log().info("no session bus: the desktop's search does not show the person's files");
    return;
  }
  auto provider = std::make_unique<ostravane_platform::SearchProviderService>(
      ostravane_platform::SearchProviderService::Options{
          .index = fts_, .activate = [opened = std::move(opened)](const std::string& identifier) {
            if (!opened) return;
            opened(UserActivity{SearchIndex::kResultActivity,
                                {{SearchIndex::kItemIdentifier, identifier}}});
          }});
  if (auto started = provider->start(bus); !started) {
    log().error("the desktop's search provider did not start: " + started.error().message);
    return;
  }
  provider_ = std::move(provider);
}

}  // namespace ostravane_app
