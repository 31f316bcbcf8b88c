#pragma once
// The file provider domains of the person's spaces: one domain per space,
// its identifier the space id and its display name the space's name. A set
// of static operations over the platform's ProviderManager; it keeps no
// state. The asynchronous ones are awaitables, as the core's asynchronous
// operations are (they complete on the awaiting coroutine's executor), and
// each waits for one platform call before it makes the next.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/provider_error.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_kit {

template <class T>
using DomainResult = std::expected<T, ostravane_platform::ProviderError>;

class DomainManager {
 public:
  static ostravane_platform::DomainIdentifier domain_identifier(std::string_view space_id);

  // Makes the registered domains match `spaces` (one entry per space id):
  // removes, in the system's order, every domain whose identifier is no
  // space id (keeping unsynced changes), then adds, in list order, a domain
  // for every space that has none or whose domain shows another name. Stops
  // at the first failing call with its error; what was done before stays.
  static boost::asio::awaitable<DomainResult<void>> sync(
      std::vector<ostravane_ffi::FfiSpace> spaces);

  // Removes every domain.
  static boost::asio::awaitable<DomainResult<void>> remove_all();

  // Drops the downloaded copies of every domain; failures are dropped.
  static boost::asio::awaitable<void> evict_all();

  // Asks the system to enumerate the changes of the space's working set;
  // returns at once and never fails (no domain, no manager: nothing).
  static void signal(std::string_view space_id);

  // The folder where the space's domain shows, or nothing when no domain
  // has the space id or the system gives it no manager.
  static boost::asio::awaitable<DomainResult<std::optional<std::filesystem::path>>> root_url(
      std::string space_id);

  // Where a node of the space shows (the domain's folder for the root
  // node), or nothing: no domain, no manager, or an item the system does
  // not know yet. Never fails.
  static boost::asio::awaitable<std::optional<std::filesystem::path>> item_url(
      std::string space_id, std::string node_id, std::string root_node_id);
};

}  // namespace ostravane_kit
