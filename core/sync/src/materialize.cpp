// Materialisation: one version of a file node as a complete file in the
// engine's staging folder, and the engine's readers of stored versions.
//
// Staging names: "{version id}" for a stored version, "{node id}-empty" for
// a node without content. A version file gets its name only by a rename
// from a temporary name unique to one call, so a file under a version's
// name is complete and is returned as it is. A stored version is assembled
// while its missing chunks download, and named once they all are stored.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_cache/jobs.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_runtime/on_pool.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/incoming.hpp"
#include "ostravane_sync/tickets.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

using ostravane_blockclient::BlockTicket;
using ostravane_types::error::IoError;
using ostravane_types::manifest::Manifest;
using ostravane_types::model::PresenceState;
namespace fs = std::filesystem;

namespace {

// Creates the file empty, or empties it; private like the rest of staging.
Result<void> write_empty(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        ostravane_platform::fs::kPrivateFileMode);
  if (fd < 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  ::close(fd);
  return {};
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Slices of an in-flight copy: read through the waiting reader one after
// the other, so at most one is in memory.
constexpr std::uint64_t kCopySlice = 8'388'608;

std::atomic<std::uint64_t> next_part{0};

// "{target}.{pid}-{n}.part": a name of this call's own, so that two copies
// of one upload never write into each other's file.
fs::path part_name(const fs::path& target) {
  return target.native() + "." + std::to_string(::getpid()) + "-" +
         std::to_string(next_part.fetch_add(1)) + ".part";
}

// The open ".part" file of one copy; closed when the copy lets go of it.
struct PartFile {
  int fd = -1;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> open_sized(PartFile& file, const fs::path& path, std::uint64_t size) {
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                   ostravane_platform::fs::kPrivateFileMode);
  if (file.fd < 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
    return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  }
  return {};
}

Result<void> close_and_rename(PartFile& file, const fs::path& from, const fs::path& to) {
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  }
  return {};
}

// Following assemblies at once: at most a quarter of the blocking pool,
// and never more than this.
constexpr std::size_t kFollowingAssemblies = 4;

// The assembly that follows a download, holding its slot until the pool
// job has returned.
boost::asio::awaitable<Result<void>> follow(
    ostravane_runtime::Runtime& rt, std::shared_ptr<ostravane_cache::Cache> cache,
    Manifest manifest, fs::path dest, std::shared_ptr<const ostravane_cache::Arrivals> arrivals,
    std::shared_ptr<void> slot) {
  auto assembled = co_await ostravane_cache::assemble_following_on_pool(
      rt, std::move(cache), std::move(manifest), std::move(dest), std::move(arrivals));
  slot.reset();
  co_return assembled;
}

}  // namespace

std::shared_ptr<void> SyncEngine::follow_slot(const std::shared_ptr<SyncEngine>& self,
                                              ostravane_runtime::Runtime& rt) {
  const std::size_t limit = std::min(kFollowingAssemblies, rt.max_blocking_threads() / 4);
  auto& count = self->following_assemblies_;
  auto taken = count.load();
  do {
    if (taken >= limit) return nullptr;
  } while (!count.compare_exchange_weak(taken, taken + 1));
  return std::shared_ptr<void>(self.get(),
                               [self](void*) { self->following_assemblies_.fetch_sub(1); });
}

boost::asio::awaitable<Result<fs::path>> SyncEngine::materialize(
    id::NodeId node_id, std::optional<id::VersionId> version, std::optional<std::string> app) {
  return materialize_with(shared_from_this(), std::move(node_id), std::move(version),
                          std::move(app));
}

boost::asio::awaitable<Result<fs::path>> SyncEngine::materialize_with(
    std::shared_ptr<SyncEngine> self, id::NodeId node_id, std::optional<id::VersionId> version,
    std::optional<std::string> app) {
  auto& rt = self->blocks_.runtime();
  auto found = self->node(node_id);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::unexpected(CoreError::not_found("node " + node_id.str()));
  const auto info = std::move(**found);
  note_activity(self, info.space_id, info.id, PresenceState::viewing);

  if (!version) {
    if (info.head_version_id) {
      version = info.head_version_id;
    } else if (info.incoming) {
      auto copy = self->copy_incoming(info.space_id, node_id, info.incoming->manifest_hash);
      auto copied = co_await std::move(copy);
      co_return copied;
    } else {
      fs::path empty = self->staging_dir_ / (node_id.str() + "-empty");
      auto write = ostravane_runtime::on_pool<void>(rt, [&empty] { return write_empty(empty); });
      auto written = co_await std::move(write);
      if (!written) co_return std::unexpected(written.error());
      co_return empty;
    }
  }

  fs::path target = self->staging_dir_ / version->str();
  auto look = rt.run_blocking([&target] { return file_exists(target); });
  const bool done = co_await std::move(look);
  if (done) co_return target;

  if (app && !app->empty()) self->board_->requested_by(download_id(version->str()), *app);
  // The file is assembled while its chunks arrive: the assembly takes them
  // in order as the cache stores them, and names the file only once the
  // download has completed. A failed or abandoned download (this call
  // cancelled) stops it without a file.
  auto arrivals = std::make_shared<ostravane_cache::Arrivals>();
  struct Settle {
    std::shared_ptr<ostravane_cache::Cache> cache;
    std::shared_ptr<ostravane_cache::Arrivals> arrivals;
    bool settled = false;
    void operator()(bool complete) {
      if (settled) return;
      settled = true;
      cache->settle(*arrivals, complete);
    }
    ~Settle() { (*this)(false); }
  } settle{self->cache_, arrivals};
  std::optional<ostravane_runtime::Task<Result<void>>> assembly;
  auto fetch = self->fetch_version(info.space_id, node_id, *version, [&](const Manifest& manifest) {
    // A following assembly holds a pool thread while it waits for chunks
    // that other pool jobs store; past a few at once, a call assembles after
    // its download, so waiting assemblies never take every thread.
    auto slot = self->follow_slot(self, rt);
    if (!slot) return;
    assembly = rt.spawn(follow(rt, self->cache_, manifest, target, arrivals, std::move(slot)));
  });
  auto fetched = co_await std::move(fetch);
  settle(fetched.has_value());
  if (!fetched) {
    if (assembly) co_await assembly->join();
    co_return std::unexpected(fetched.error());
  }
  if (!assembly) {
    assembly = rt.spawn(ostravane_cache::assemble_on_pool(rt, self->cache_, *fetched, target));
  }
  auto assembled = co_await assembly->join();
  if (!assembled) co_return std::unexpected(assembled.error());
  if (auto recorded = transactions::materialized(
          self->db_, node_id, version, static_cast<std::int64_t>(self->clocks_.wall_ms() / 1000));
      !recorded) {
    co_return std::unexpected(recorded.error());
  }
  auto enforce =
      ostravane_runtime::on_pool<std::uint64_t>(rt, [self] { return self->enforce_cache_limit(); });
  auto enforced = co_await std::move(enforce);
  if (!enforced) co_return std::unexpected(enforced.error());
  co_return target;
}

boost::asio::awaitable<Result<fs::path>> SyncEngine::copy_incoming(
    id::SpaceId space, id::NodeId node_id, ostravane_types::hash::ChunkHash hash) {
  return copy_incoming_with(shared_from_this(), std::move(space), std::move(node_id),
                            std::move(hash));
}

boost::asio::awaitable<Result<fs::path>> SyncEngine::copy_incoming_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node_id,
    ostravane_types::hash::ChunkHash hash) {
  auto& rt = self->blocks_.runtime();
  fs::path target = self->staging_dir_ / ("incoming-" + hash.to_hex());
  auto look = rt.run_blocking([&target] { return file_exists(target); });
  if (co_await std::move(look)) co_return target;

  auto opening = self->content_reader(space, node_id, incoming_version(hash));
  auto reader = co_await std::move(opening);
  if (!reader) co_return std::unexpected(reader.error());
  const std::uint64_t size = (*reader)->manifest().size;

  const fs::path part = part_name(target);
  auto file = std::make_shared<PartFile>();
  auto create = ostravane_runtime::on_pool<void>(
      rt, [file, part, size] { return open_sized(*file, part, size); });
  auto made = co_await std::move(create);
  if (!made) co_return std::unexpected(made.error());
  // A failed copy leaves its ".part" file behind, as the staging folder's
  // cleaning expects.
  for (std::uint64_t offset = 0; offset < size; offset += kCopySlice) {
    auto reading = read_range(*reader, offset, std::min(kCopySlice, size - offset));
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::unexpected(bytes.error());
    auto write = ostravane_runtime::on_pool<void>(rt, [file, offset, slice = std::move(*bytes)] {
      return write_all_at(file->fd, std::span(slice.data(), slice.size()), offset);
    });
    auto written = co_await std::move(write);
    if (!written) {
      co_return std::unexpected(written.error());
    }
  }
  auto finish = ostravane_runtime::on_pool<void>(
      rt, [file, part, target] { return close_and_rename(*file, part, target); });
  auto moved = co_await std::move(finish);
  if (!moved) co_return std::unexpected(moved.error());
  co_return target;
}

boost::asio::awaitable<Result<std::shared_ptr<ContentReader>>> SyncEngine::content_reader(
    id::SpaceId space, id::NodeId node_id, std::string version) {
  return content_reader_with(shared_from_this(), std::move(space), std::move(node_id),
                             std::move(version));
}

boost::asio::awaitable<Result<std::shared_ptr<ContentReader>>> SyncEngine::content_reader_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node_id, std::string version) {
  note_activity(self, space, node_id, PresenceState::viewing);

  const auto pending = incoming_hash(version);
  std::optional<id::VersionId> parsed;
  if (!pending) {
    auto checked = id::VersionId::from_str(version);
    if (!checked)
      co_return std::unexpected(CoreError::invalid_request("bad version id " + version));
    parsed = std::move(*checked);
  }

  auto clock = self->clocks_.monotonic;
  auto cached = self->readers_.with([&](auto& readers) -> std::shared_ptr<ContentReader> {
    const auto now = clock->now();
    std::erase_if(readers,
                  [now](const auto& entry) { return now - entry.second.last_used >= kReaderIdle; });
    auto it = readers.find(version);
    if (it == readers.end()) return nullptr;
    it->second.last_used = now;
    return it->second.reader;
  });
  if (cached && *cached) co_return *cached;

  if (pending) {
    auto asking = ostravane_apiclient::incoming_download_ticket(self->api_, space, node_id);
    auto ticket = co_await std::move(asking);
    if (!ticket && ticket.error().kind() != CoreError::Kind::NotFound) {
      co_return std::unexpected(ticket.error());
    }
    // Not found, or another manifest: the upload being read is over.
    if (ticket && ticket->manifest.hash() == *pending) {
      auto incoming = std::make_shared<IncomingTicketProvider>(self->api_, space, node_id);
      auto source =
          self->blocks_.chunk_source(BlockTicket{ticket->blockgw_url, ticket->ticket}, incoming);
      auto watch = std::make_shared<ServerWatch>(self->api_, space, node_id, *pending,
                                                 self->clocks_.wall_ms);
      auto fetcher =
          std::make_shared<WaitingFetcher>(source_fetcher(std::move(source)), watch, clock);
      auto reader = ContentReader::with_fetcher(
          std::make_shared<const Manifest>(std::move(ticket->manifest)), self->cache_,
          self->read_pool_, fetcher, &self->blocks_.runtime());
      self->readers_.with([&](auto& readers) {
        readers[version] = ReaderEntry{reader, clock->now()};
      });
      co_return reader;
    }
    auto asking_node = ostravane_apiclient::node(self->api_, space, node_id);
    auto info = co_await std::move(asking_node);
    if (!info) co_return std::unexpected(info.error());
    if (!info->head_version_id) {
      co_return std::unexpected(
          CoreError::not_found("the upload of " + info->name + " was cancelled"));
    }
    auto head = self->content_reader(space, node_id, info->head_version_id->str());
    auto opened = co_await std::move(head);
    co_return opened;
  }

  auto lookup = self->version_manifest(space, *parsed);
  auto found = co_await std::move(lookup);
  if (!found) co_return std::unexpected(found.error());
  std::optional<BlockTicket> ticket;
  if (found->ticket) ticket = BlockTicket{found->ticket->blockgw_url, found->ticket->ticket};
  auto reader = ContentReader::make(std::make_shared<const Manifest>(std::move(found->manifest)),
                                    self->cache_, self->read_pool_, self->blocks_,
                                    std::move(ticket), provider(self->api_, space, *parsed));
  self->readers_.with([&](auto& readers) { readers[version] = ReaderEntry{reader, clock->now()}; });
  co_return reader;
}

}  // namespace ostravane_sync
