// Renditions of a version (a thumbnail, a poster, a streaming proxy) as
// files in the data directory's "renditions" folder, each with a stamp: the
// hash of the manifest it was built from.
//
// The file and its stamp get their names by a rename from a temporary name
// unique to one call, so calls for the same rendition never write into each
// other's files and a half-written file never carries the final name.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_cache/jobs.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_runtime/on_pool.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/tickets.hpp"

namespace ostravane_sync {

using ostravane_blockclient::BlockTicket;
using ostravane_types::error::IoError;
using ostravane_types::manifest::ChunkRef;
using Kind = ostravane_types::CoreError::Kind;
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> next_stamp{0};

// The stamp's text; none when it cannot be read.
std::optional<std::string> read_stamp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A stamp is 64 characters; anything much longer is not one of ours.
  std::string text(129, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Writes the stamp under a name of this call's own and renames it into place.
Result<void> write_stamp(const fs::path& path, const std::string& hex) {
  fs::path temp = path.native() + ".tmp" + std::to_string(::getpid()) + "-" +
                  std::to_string(next_stamp.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        ostravane_platform::fs::kPrivateFileMode);
  if (fd < 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  auto written =
      write_all_at(fd, std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()), 0);
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = std::unexpected(CoreError::io(IoError::from_errno(errno)));
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The service out of reach or overloaded: an existing file may stand in.
bool unreachable(const CoreError& error) {
  if (error.kind() == Kind::Network) return true;
  return error.kind() == Kind::Server && (error.status() == 429 || error.status() >= 500);
}

}  // namespace

Result<fs::path> SyncEngine::rendition_path(const id::VersionId& version, std::string_view kind) {
  if (!valid_rendition_kind(kind)) {
    return std::unexpected(
        CoreError::invalid_request("rendition kind " + ostravane_types::id::escape_debug(kind)));
  }
  fs::path folder = data_dir_ / kRenditionsFolder;
  if (auto made = ostravane_platform::fs::create_private_dirs(folder); !made) {
    return std::unexpected(made.error());
  }
  return folder / (version.str() + "." + std::string(kind));
}

boost::asio::awaitable<Result<std::optional<fs::path>>> SyncEngine::rendition_file(
    id::SpaceId space, id::VersionId version, std::string kind) {
  return rendition_file_with(shared_from_this(), std::move(space), std::move(version),
                             std::move(kind));
}

boost::asio::awaitable<Result<std::optional<fs::path>>> SyncEngine::rendition_file_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::VersionId version, std::string kind) {
  auto& rt = self->blocks_.runtime();
  auto path = self->rendition_path(version, kind);
  if (!path) co_return std::unexpected(path.error());
  const fs::path file = *path;
  const fs::path stamp = stamp_path(file);

  auto ask = ostravane_apiclient::download_ticket(self->api_, space, version, kind, false);
  auto ticket = co_await std::move(ask);
  if (!ticket) {
    const CoreError& error = ticket.error();
    if (error.kind() == Kind::NotFound) {
      auto remove = rt.run_blocking([&file] {
        std::error_code ec;
        fs::remove(file, ec);
      });
      co_await std::move(remove);
      co_return std::optional<fs::path>();
    }
    if (unreachable(error)) {
      auto look = rt.run_blocking([&file] { return file_exists(file); });
      const bool have = co_await std::move(look);
      if (have) co_return std::optional<fs::path>(file);
    }
    co_return std::unexpected(error);
  }

  const std::string hex = ticket->manifest.hash().to_hex();
  auto compare = rt.run_blocking(
      [&file, &stamp, &hex] { return file_exists(file) && read_stamp(stamp) == hex; });
  const bool current = co_await std::move(compare);
  if (current) co_return std::optional<fs::path>(file);

  auto cache = self->cache_;
  const auto* manifest = &ticket->manifest;
  auto check = ostravane_runtime::on_pool<std::vector<ChunkRef>>(
      rt, [cache, manifest] { return cache->missing(*manifest); });
  auto missing = co_await std::move(check);
  if (!missing) co_return std::unexpected(missing.error());
  const bool downloads = !missing->empty();
  if (downloads) {
    BlockTicket block_ticket{ticket->blockgw_url, ticket->ticket};
    auto tickets = rendition_provider(self->api_, space, version, kind);
    auto download = self->blocks_.download(self->cache_, std::move(*missing),
                                           std::move(block_ticket), std::move(tickets));
    auto fetched = co_await std::move(download);
    if (!fetched) co_return std::unexpected(fetched.error());
  }
  auto assemble = ostravane_cache::assemble_on_pool(rt, self->cache_, ticket->manifest, file);
  auto assembled = co_await std::move(assemble);
  if (!assembled) co_return std::unexpected(assembled.error());
  auto stamp_job =
      ostravane_runtime::on_pool<void>(rt, [&stamp, &hex] { return write_stamp(stamp, hex); });
  auto stamped = co_await std::move(stamp_job);
  if (!stamped) co_return std::unexpected(stamped.error());
  if (downloads) {
    // The rendition is in place; a cache that cannot be trimmed now is
    // trimmed at the next run.
    auto enforce = ostravane_runtime::on_pool<std::uint64_t>(
        rt, [self] { return self->enforce_cache_limit(); });
    auto enforced = co_await std::move(enforce);
    (void)enforced;
  }
  co_return std::optional<fs::path>(file);
}

}  // namespace ostravane_sync
