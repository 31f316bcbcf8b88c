#pragma once
// The desktop shell's search over our index: the search provider interface
// of GNOME Shell (org.gnome.Shell.SearchProvider2) on the session bus,
// answered from an FtsSearchIndex. Main thread (the Qt event loop's); the
// index's reads run on its own thread and their answers go out from there.

#include <QDBusConnection>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_platform/search_index.hpp"

namespace ostravane_platform {

class SearchProviderService {
 public:
  static constexpr const char* kInterface = "org.gnome.Shell.SearchProvider2";
  // The bus name, and the object path made from it.
  static constexpr const char* kBusName = "ostravane.Ostravane.SearchProvider";
  static constexpr const char* kObjectPath = "/ostravane/Ostravane/SearchProvider";

  struct Options {
    std::shared_ptr<FtsSearchIndex> index;
    // An opened result: its item's identifier ("<space id>.<node id>", as
    // the shell gave it back, at most FtsSearchIndex::kMaxIdentifierBytes).
    // Called on the main thread.
    std::function<void(const std::string& identifier)> activate;
  };

  explicit SearchProviderService(Options options);
  // Leaves the bus.
  ~SearchProviderService();
  SearchProviderService(const SearchProviderService&) = delete;
  SearchProviderService& operator=(const SearchProviderService&) = delete;

  // Serves the interface on `bus` under the object path and takes the bus
  // name; an error (and nothing served) when either is refused, as when
  // another process holds the name.
  std::expected<void, SearchIndexError> start(QDBusConnection bus);

 private:
  class Object;
  std::unique_ptr<Object> object_;
  std::optional<QDBusConnection> bus_;
};

}  // namespace ostravane_platform
