// The journal pull: brings a space's mirror up to date from the service's
// journal, page by page, each page applied in one transaction, with a
// snapshot load for an empty mirror and a reload after a persistent gap.

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "journal_position.hpp"
#include "log_target.hpp"
#include "ostravane_apiclient/journal.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/mirror_loading.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;
using ostravane_localdb::SpaceRow;

namespace {

// Entries per journal request.
constexpr int kJournalPageSize = 500;

}  // namespace

asio::awaitable<Result<std::vector<model::JournalEntry>>> pull(std::shared_ptr<SyncEngine> self,
                                                               id::SpaceId space) {
  using Applied = std::vector<model::JournalEntry>;
  // Held until the call ends, on every path: pulls of one space in this
  // process never interleave.
  auto mutex = self->pull_lock(space);
  // Taken at once when free (no trip through the scheduler).
  std::optional<ostravane_runtime::AsyncMutex::Guard> guard = mutex->try_lock();
  if (!guard) {
    try {
      guard.emplace(co_await mutex->lock());
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
  }
  if (!guard) co_return std::unexpected(CoreError::cancelled());

  // The space's row holds its journal position too: one read for both.
  auto find = [&]() {
    return self->db().with([&](LocalDb& db) { return db.spaces().find(space); });
  };
  auto found = find();
  if (!found) co_return std::unexpected(found.error());
  if (!*found) {
    // Perhaps a space this process has not heard of yet.
    auto refreshing = refresh_spaces(self);
    auto refreshed = co_await std::move(refreshing);
    (void)refreshed;
    found = find();
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::unexpected(CoreError::not_found("space " + space.str()));
  }

  std::uint64_t after = detail::read_seq((*found)->journal_seq);
  bool snapshot_loaded = false;
  if (after == 0) {
    auto live = self->db().with([&](LocalDb& db) { return db.nodes().count_live(space); });
    if (!live) co_return std::unexpected(live.error());
    if (*live == 0) {
      auto loading = load_snapshot(self, space);
      auto anchor = co_await std::move(loading);
      if (!anchor) co_return std::unexpected(anchor.error());
      after = *anchor;
      snapshot_loaded = true;
    }
  }

  Applied applied;
  bool gap_retried = false;
  bool reloaded = false;
  for (;;) {
    auto asking = ostravane_apiclient::journal_page(self->api(), space, after, kJournalPageSize);
    auto page = co_await std::move(asking);
    if (!page) co_return std::unexpected(page.error());

    if (!page->entries.empty() && page->entries.front().seq != after + 1) {
      ostravane_log::warn(
          detail::kEngineTarget, "journal gap",
          {{"space", space.view()}, {"expected", after + 1}, {"got", page->entries.front().seq}});
      if (!gap_retried) {
        gap_retried = true;
        continue;
      }
      // A gap that a reload did not cure would reload again and again.
      if (reloaded) {
        co_return std::unexpected(CoreError::network("the journal of space " + space.str() +
                                                     " has a gap after a reload"));
      }
      // Reload the tree from a snapshot. Only the tree goes: queued uploads
      // and pins are the user's and stay.
      if (auto reset = transactions::reset_space_tree(self->db(), space); !reset) {
        co_return std::unexpected(reset.error());
      }
      auto loading = load_snapshot(self, space);
      auto anchor = co_await std::move(loading);
      if (!anchor) co_return std::unexpected(anchor.error());
      after = *anchor;
      gap_retried = false;
      reloaded = true;
      continue;
    }

    std::vector<ActivityRow> rows;
    for (const auto& entry : page->entries) {
      if (auto row = activity_row(entry)) rows.push_back(std::move(*row));
    }
    if (auto stored = transactions::apply_journal_page(self->db(), rows, page->entries, space);
        !stored) {
      co_return std::unexpected(stored.error());
    }
    const bool empty = page->entries.empty();
    if (!empty) {
      after = page->entries.back().seq;
      for (auto& entry : page->entries) applied.push_back(std::move(entry));
    }
    if (!page->has_more) break;
    if (empty) {
      // The same request would get the same page for ever.
      ostravane_log::warn(detail::kEngineTarget,
                          "journal page without entries announces more; stopping",
                          {{"space", space.view()}, {"after", after}});
      break;
    }
  }

  if ((!applied.empty() || snapshot_loaded) && self->delegate())
    self->delegate()->space_changed(space);
  co_return applied;
}

}  // namespace ostravane_sync
