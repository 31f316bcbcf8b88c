// Bringing the service's view into the local database: the space list, a
// space's members, and a space's snapshot. Requests run without the
// database lock; each store is one transaction (transactions.hpp).

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ostravane_apiclient/journal.hpp"
#include "ostravane_apiclient/members.hpp"
#include "ostravane_apiclient/spaces.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/mirror_loading.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;
using ostravane_localdb::SpaceRow;

namespace {

// Nodes per snapshot page asked of the service.
constexpr int kSnapshotPageSize = 1000;

}  // namespace

Result<std::string> new_file_name(const std::optional<std::string>& name) {
  if (!name) return std::unexpected(CoreError::invalid_request("new file needs a name"));
  return *name;
}

asio::awaitable<Result<std::vector<SpaceRow>>> refresh_spaces(std::shared_ptr<SyncEngine> self) {
  auto listed = co_await ostravane_apiclient::spaces(self->api());
  if (!listed) co_return std::unexpected(listed.error());
  auto rows = transactions::store_space_list(self->db(), *listed);
  co_return rows;
}

asio::awaitable<Result<std::vector<model::Member>>> refresh_members(
    std::shared_ptr<SyncEngine> self, id::SpaceId space) {
  auto asking = ostravane_apiclient::members(self->api(), std::move(space));
  auto listed = co_await std::move(asking);
  if (!listed) co_return std::unexpected(listed.error());
  if (auto stored = transactions::store_people(self->db(), *listed); !stored) {
    co_return std::unexpected(stored.error());
  }
  co_return std::move(*listed);
}

asio::awaitable<Result<std::uint64_t>> load_snapshot(std::shared_ptr<SyncEngine> self,
                                                     id::SpaceId space) {
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> anchor;
  for (;;) {
    auto asking = ostravane_apiclient::snapshot_page(self->api(), space, kSnapshotPageSize, cursor);
    auto page = co_await std::move(asking);
    if (!page) co_return std::unexpected(page.error());
    // Later pages belong to the same snapshot: the first page's position
    // is the one the journal goes on from.
    if (!anchor) anchor = page->at_seq;
    if (auto stored = transactions::store_snapshot_page(self->db(), page->nodes, *anchor);
        !stored) {
      co_return std::unexpected(stored.error());
    }
    // An empty cursor ends the snapshot like an absent one: asking again
    // without a cursor would start it over.
    if (!page->next_cursor || page->next_cursor->empty()) break;
    cursor = std::move(page->next_cursor);
  }
  const auto stored_anchor = static_cast<std::int64_t>(std::min<std::uint64_t>(*anchor, INT64_MAX));
  auto set = self->db().with(
      [&](LocalDb& db) { return db.spaces().set_journal_seq(space, stored_anchor); });
  if (!set) co_return std::unexpected(set.error());
  co_return *anchor;
}

}  // namespace ostravane_sync
