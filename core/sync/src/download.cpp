// Version downloads: a version's manifest, from the database or with a
// download ticket, and the chunks of it that the shared cache lacks.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_runtime/on_pool.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/tickets.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

using ostravane_blockclient::BlockTicket;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

// Brings a version's content into the shared cache. The manifest comes from the database, or on
// first need from the API together with a download ticket, and is then stored. The chunks that the
// cache lacks are worked out from it and downloaded, while the transfer board and the delegate
// hear of the progress. The public methods hand `shared_from_this()` to the `_with` coroutines, so
// the engine stays alive across every suspension.
boost::asio::awaitable<Result<SyncEngine::VersionManifest>> SyncEngine::version_manifest(
    id::SpaceId space, id::VersionId version) {
  return version_manifest_with(shared_from_this(), std::move(space), std::move(version));
}

// A ticket comes back only when the API had to be asked. A manifest found in the database is
// returned with an empty ticket, and the caller must get one itself if it has chunks to download.
boost::asio::awaitable<Result<SyncEngine::VersionManifest>> SyncEngine::version_manifest_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::VersionId version) {
  auto stored = transactions::manifest_of(self->db_, version);
  if (!stored) co_return std::unexpected(stored.error());
  if (*stored) co_return VersionManifest{std::move(**stored), std::nullopt};

  auto ask = ostravane_apiclient::download_ticket(self->api_, space, version, std::nullopt, false);
  auto ticket = co_await std::move(ask);
  if (!ticket) co_return std::unexpected(ticket.error());
  // A manifest that can't be stored fails the whole call, even though the API has already
  // answered.
  if (auto put = transactions::store_manifest(self->db_, version, ticket->manifest); !put) {
    co_return std::unexpected(put.error());
  }
  // The ticket is moved out whole on the next line, its own manifest included, so the manifest is
  // copied first.
  Manifest manifest = ticket->manifest;
  co_return VersionManifest{std::move(manifest), std::move(*ticket)};
}

namespace {
// Manifests of at most this many chunks are checked against the cache on
// the calling thread: a few file lookups cost less than a trip to the
// blocking pool and back. Longer ones are checked on the pool.
constexpr std::size_t kChecksInPlace = 16;
}  // namespace

boost::asio::awaitable<Result<Manifest>> SyncEngine::fetch_version(id::SpaceId space,
                                                                   id::NodeId node,
                                                                   id::VersionId version) {
  return fetch_version_with(shared_from_this(), std::move(space), std::move(node),
                            std::move(version), std::nullopt, nullptr);
}

// `planned` runs at most once: after the cache check has succeeded and before any download. It
// also runs when no chunk is missing, but not when the lookup or the check fails.
boost::asio::awaitable<Result<Manifest>> SyncEngine::fetch_version(
    id::SpaceId space, id::NodeId node, id::VersionId version,
    std::function<void(const Manifest&)> planned) {
  return fetch_version_with(shared_from_this(), std::move(space), std::move(node),
                            std::move(version), std::nullopt, std::move(planned));
}

// The given name labels the transfer's row in place of the engine's own display name for the node.
boost::asio::awaitable<Result<Manifest>> SyncEngine::fetch_version(id::SpaceId space,
                                                                   id::NodeId node,
                                                                   id::VersionId version,
                                                                   std::string name) {
  return fetch_version_with(shared_from_this(), std::move(space), std::move(node),
                            std::move(version), std::move(name), nullptr);
}

boost::asio::awaitable<Result<Manifest>> SyncEngine::fetch_version_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node, id::VersionId version,
    std::optional<std::string> name, std::function<void(const Manifest&)> planned) {
  auto lookup = self->version_manifest(space, version);
  auto found = co_await std::move(lookup);
  if (!found) co_return std::unexpected(found.error());

  auto cache = self->cache_;
  // Points into `found`, which lives in this coroutine's frame. The pool job reads through it, so
  // `found->manifest` must not be moved out before the check has finished.
  const Manifest* manifest = &found->manifest;
  Result<std::vector<ChunkRef>> missing = std::vector<ChunkRef>{};
  // A manifest of 16 chunks is still checked here; one of 17 goes to the pool.
  if (manifest->chunks.size() <= kChecksInPlace) {
    missing = cache->missing(*manifest);
  } else {
    auto check = ostravane_runtime::on_pool<std::vector<ChunkRef>>(
        self->blocks_.runtime(), [cache, manifest] { return cache->missing(*manifest); });
    missing = co_await std::move(check);
  }
  if (!missing) co_return std::unexpected(missing.error());
  if (planned) planned(*manifest);
  // With nothing missing, no ticket is renewed and no transfer appears on the board.
  if (missing->empty()) co_return std::move(found->manifest);

  auto tickets = provider(self->api_, space, version);
  std::optional<BlockTicket> ticket;
  // A manifest fresh from the API brought its ticket along. One from the database has none, so the
  // provider is asked for it before the download starts.
  if (found->ticket) {
    ticket = BlockTicket{found->ticket->blockgw_url, found->ticket->ticket};
  } else {
    auto renew = tickets->renew();
    auto renewed = co_await std::move(renew);
    if (!renewed) co_return std::unexpected(renewed.error());
    ticket = std::move(*renewed);
  }

  // Counts only the missing chunks: if two of 100 and 50 bytes are missing from a version of 400,
  // the total is 150. It has to be summed before `missing` is moved into the download.
  std::uint64_t total = 0;
  for (const auto& chunk : *missing) total += chunk.len;
  std::string row_name = name ? std::move(*name) : self->display_name(node, std::nullopt, {});
  auto transfer = self->board_->start(download_id(version.str()), space, node, std::move(row_name),
                                      TransferDirection::down, total);
  // The callback owns copies of the delegate, transfer and node, so it does not depend on the
  // engine or this frame.
  auto delegate = self->delegate_;
  ostravane_blockclient::Progress progress = [delegate, transfer, node](std::uint64_t done,
                                                                        std::uint64_t all) {
    if (delegate) delegate->transfer_progress(node, done, all);
    transfer->progress(done, all);
  };
  auto download = self->blocks_.download(self->cache_, std::move(*missing), std::move(*ticket),
                                         std::move(tickets), std::move(progress));
  auto fetched = co_await std::move(download);
  // Both outcomes must finish the transfer: a failure with its text, a success with no error.
  if (!fetched) {
    transfer->finish(fetched.error().to_string());
    co_return std::unexpected(fetched.error());
  }
  transfer->finish(std::nullopt);
  co_return std::move(found->manifest);
}

}  // namespace ostravane_sync
