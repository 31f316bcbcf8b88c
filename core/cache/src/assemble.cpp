// Writing a version's file from its cached chunks.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "files.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_cache {
namespace {

constexpr std::size_t kWriteBuffer = 1'048'576;
// Written bytes handed to the disk while the rest is still being read, so
// that the sync at the end waits for the last few megabytes only.
constexpr std::uint64_t kWritebackStep = 8 * kWriteBuffer;

// The buffer chunks are read into, checked in and written from: at least
// 1 MiB, and room for the largest chunk plus one byte (a file longer than
// its reference must show as such).
std::size_t buffer_for(const Manifest& manifest) {
  std::size_t largest = 0;
  for (const auto& ref : manifest.chunks) largest = std::max<std::size_t>(largest, ref.len);
  return std::max(kWriteBuffer, largest + 1);
}

}  // namespace

Result<void> Cache::assemble(const Manifest& manifest, const std::filesystem::path& dest) {
  if (dest.has_parent_path()) {
    if (auto made = ostravane_platform::fs::create_private_dirs(dest.parent_path()); !made) {
      return made;
    }
  }
  auto temp = detail::TempFile::create(dest, "partial");
  if (!temp) return std::unexpected(temp.error());

  // Chunks are read straight into the write buffer, checked there and
  // written from it: one copy in and one out, whatever their sizes.
  const std::size_t room = buffer_for(manifest);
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

  for (const auto& ref : manifest.chunks) {
    // A repeated chunk is read again: versions are streamed, not held.
    if (room - filled < std::size_t{ref.len} + 1) {
      if (auto out = flush(); !out) return out;
    }
    std::span<std::uint8_t> slot(buf.get() + filled, std::size_t{ref.len} + 1);
    auto got = read_into(ref.hash, slot);
    if (!got) return std::unexpected(got.error());
    if (!*got) return detail::io_error("chunk " + ref.hash.to_hex() + " is not cached");
    if (**got != ref.len || ChunkHash::of(slot.first(ref.len)) != ref.hash) {
      ::unlink(chunk_path(ref.hash).c_str());
      forget(ref.hash);
      return detail::io_error("cached chunk " + ref.hash.to_hex() + " is corrupt");
    }
    filled += ref.len;
  }
  if (auto out = flush(); !out) return out;
  return temp->commit(dest);
}

}  // namespace ostravane_cache
