// Writing a version's file from its cached chunks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "files.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_cache {
namespace {

constexpr std::size_t kWriteBuffer = 1'048'576;
// Written bytes handed to the disk while the rest is still being read, so
// that the sync at the end waits for the last few megabytes only.
constexpr std::uint64_t kWritebackStep = 8 * kWriteBuffer;

}  // namespace

Result<void> Cache::assemble(const Manifest& manifest, const std::filesystem::path& dest) {
  return assemble_chunks(manifest, dest, nullptr);
}

Result<void> Cache::assemble_following(const Manifest& manifest, const std::filesystem::path& dest,
                                       const Arrivals& arrivals) {
  return assemble_chunks(manifest, dest, &arrivals);
}

void Cache::settle(Arrivals& arrivals, bool complete) {
  {
    std::lock_guard lock(mu_);
    arrivals.state_ = complete ? Arrivals::State::complete : Arrivals::State::abandoned;
  }
  stored_.notify_all();
}

bool Cache::await_chunk(const ChunkHash& hash, const Arrivals& arrivals) {
  std::unique_lock lock(mu_);
  stored_.wait(lock, [&] {
    return arrivals.state_ != Arrivals::State::running || index_.entries.contains(hash);
  });
  return arrivals.state_ != Arrivals::State::abandoned;
}

bool Cache::await_settled(const Arrivals& arrivals) {
  std::unique_lock lock(mu_);
  stored_.wait(lock, [&] { return arrivals.state_ != Arrivals::State::running; });
  return arrivals.state_ == Arrivals::State::complete;
}

Result<void> Cache::assemble_chunks(const Manifest& manifest, const std::filesystem::path& dest,
                                    const Arrivals* arrivals) {
  if (dest.has_parent_path()) {
    if (auto made = ostravane_platform::fs::create_private_dirs(dest.parent_path()); !made) {
      return made;
    }
  }
  auto temp = detail::TempFile::create(dest, "partial");
  if (!temp) return std::unexpected(temp.error());

  // Chunks are read straight into the write buffer, checked there and
  // written from it: one copy in and one out, whatever their sizes. The
  // buffer grows for a chunk larger than it only once the chunk's file has
  // shown that size, so a manifest alone cannot make it large.
  std::size_t room = kWriteBuffer;
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  std::size_t filled = 0;
  std::uint64_t written = 0, handed = 0;
  auto flush = [&]() -> Result<void> {
    if (auto out = temp->write_all({buf.get(), filled}); !out) return out;
    written += filled;
    filled = 0;
    if (written - handed >= kWritebackStep) {
      temp->start_writeback(handed, written - handed);
      handed = written;
    }
    return {};
  };
  auto corrupt = [&](const ChunkRef& ref) -> Result<void> {
    ::unlink(chunk_path(ref.hash).c_str());
    forget(ref.hash);
    return detail::io_error("cached chunk " + ref.hash.to_hex() + " is corrupt");
  };

  auto abandoned = [] { return detail::io_error("download abandoned"); };
  for (const auto& ref : manifest.chunks) {
    if (arrivals && !await_chunk(ref.hash, *arrivals)) return abandoned();
    // A repeated chunk is read again: versions are streamed, not held.
    auto opened = open_chunk(ref.hash);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return detail::io_error("chunk " + ref.hash.to_hex() + " is not cached");
    const int fd = **opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return detail::os_error(err);
    }
    if (static_cast<std::uint64_t>(st.st_size) != ref.len) {
      ::close(fd);
      touch(ref.hash);
      return corrupt(ref);
    }
    // One byte more than the chunk, so that a file grown since shows too.
    const std::size_t need = std::size_t{ref.len} + 1;
    if (room - filled < need) {
      if (auto out = flush(); !out) {
        ::close(fd);
        return out;
      }
      if (room < need) {
        buf = std::make_unique_for_overwrite<std::uint8_t[]>(need);
        room = need;
      }
    }
    std::span<std::uint8_t> slot(buf.get() + filled, need);
    auto got = detail::read_up_to(fd, slot);
    ::close(fd);
    if (!got) return std::unexpected(got.error());
    touch(ref.hash);
    if (*got != ref.len || ChunkHash::of(slot.first(ref.len)) != ref.hash) return corrupt(ref);
    filled += ref.len;
  }
  if (auto out = flush(); !out) return out;
  if (arrivals) {
    // Synced while the download settles; the name comes only after that.
    if (auto synced = ostravane_platform::fs::full_sync(temp->fd()); !synced) return synced;
    if (!await_settled(*arrivals)) return abandoned();
  }
  return temp->commit(dest);
}

}  // namespace ostravane_cache
