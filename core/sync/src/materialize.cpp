// Materialisation: one version of a file node as a complete file in the
// engine's staging folder, and the engine's readers of stored versions.
//
// Staging names: "{version id}" for a stored version, "{node id}-empty" for
// a node without content. A version file gets its name only by a rename
// from a temporary name unique to one call, so a file under a version's
// name is complete and is returned as it is.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "on_pool.hpp"
#include "ostravane_cache/jobs.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/db_jobs.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/tickets.hpp"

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

}  // namespace

boost::asio::awaitable<Result<fs::path>> SyncEngine::materialize(
    id::NodeId node_id, std::optional<id::VersionId> version, std::optional<std::string> app) {
  auto self = shared_from_this();
  auto& rt = blocks_.runtime();
  auto found = node(node_id);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::unexpected(CoreError::not_found("node " + node_id.str()));
  const auto info = std::move(**found);
  note_activity(info.space_id, info.id, PresenceState::viewing);

  if (!version) {
    if (info.head_version_id) {
      version = info.head_version_id;
    } else if (info.incoming) {
      // A teammate's first upload, still arriving: read through the
      // in-flight reader, which this engine does not offer yet.
      co_return std::unexpected(
          CoreError::other("the upload of " + info.name + " is still arriving"));
    } else {
      fs::path empty = staging_dir_ / (node_id.str() + "-empty");
      auto write = detail::on_pool<void>(rt, [&empty] { return write_empty(empty); });
      auto written = co_await std::move(write);
      if (!written) co_return std::unexpected(written.error());
      co_return empty;
    }
  }

  fs::path target = staging_dir_ / version->str();
  auto look = rt.run_blocking([&target] { return file_exists(target); });
  const bool done = co_await std::move(look);
  if (done) co_return target;

  if (app && !app->empty()) board_->requested_by(download_id(version->str()), *app);
  auto fetch = fetch_version(info.space_id, node_id, *version);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return std::unexpected(fetched.error());
  auto assemble = ostravane_cache::assemble_on_pool(rt, cache_, std::move(*fetched), target);
  auto assembled = co_await std::move(assemble);
  if (!assembled) co_return std::unexpected(assembled.error());
  if (auto recorded = jobs::materialized(*this, node_id, version); !recorded) {
    co_return std::unexpected(recorded.error());
  }
  auto enforce = detail::on_pool<std::uint64_t>(rt, [self] { return self->enforce_cache_limit(); });
  auto enforced = co_await std::move(enforce);
  if (!enforced) co_return std::unexpected(enforced.error());
  co_return target;
}

boost::asio::awaitable<Result<std::shared_ptr<ContentReader>>> SyncEngine::content_reader(
    id::SpaceId space, id::NodeId node_id, std::string version) {
  auto self = shared_from_this();
  note_activity(space, node_id, PresenceState::viewing);

  if (incoming_hash(version)) {
    co_return std::unexpected(CoreError::other("reading an upload in flight is not supported"));
  }
  auto parsed = id::VersionId::from_str(version);
  if (!parsed) co_return std::unexpected(CoreError::invalid_request("bad version id " + version));

  auto clock = clocks_.monotonic;
  auto cached = readers_.with([&](auto& readers) -> std::shared_ptr<ContentReader> {
    const auto now = clock->now();
    std::erase_if(readers,
                  [now](const auto& entry) { return now - entry.second.last_used >= kReaderIdle; });
    auto it = readers.find(*parsed);
    if (it == readers.end()) return nullptr;
    it->second.last_used = now;
    return it->second.reader;
  });
  if (cached && *cached) co_return *cached;

  auto lookup = version_manifest(space, *parsed);
  auto found = co_await std::move(lookup);
  if (!found) co_return std::unexpected(found.error());
  std::optional<BlockTicket> ticket;
  if (found->ticket) ticket = BlockTicket{found->ticket->blockgw_url, found->ticket->ticket};
  auto reader =
      ContentReader::make(std::make_shared<const Manifest>(std::move(found->manifest)), cache_,
                          read_pool_, blocks_, std::move(ticket), provider(api_, space, *parsed));
  readers_.with([&](auto& readers) { readers[*parsed] = ReaderEntry{reader, clock->now()}; });
  co_return reader;
}

}  // namespace ostravane_sync
