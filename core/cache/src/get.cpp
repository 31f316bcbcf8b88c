// Reading one cached chunk.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files.hpp"

namespace ostravane_cache {
namespace {

// The whole file, however long it is by the time it is read.
Result<Bytes> read_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return detail::os_error(errno);
  Bytes out(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);
    const std::size_t room = out.size() - filled;
    auto got = detail::read_up_to(fd, {out.data() + filled, room});
    if (!got) return std::unexpected(got.error());
    filled += *got;
    if (*got < room) break;  // the file ended
  }
  out.resize(filled);
  return out;
}

}  // namespace

Result<std::optional<Bytes>> Cache::get(const ChunkHash& hash) {
  auto opened = open_chunk(hash);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::nullopt;
  const int fd = **opened;
  auto bytes = read_whole(fd);
  ::close(fd);
  if (!bytes) return std::unexpected(bytes.error());
  touch(hash);
  return std::move(*bytes);
}

Result<std::optional<int>> Cache::open_chunk(const ChunkHash& hash) {
  if (!has(hash)) return std::nullopt;
  int fd = ::open(chunk_path(hash).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Evicted by another process, or removed by hand.
    if (errno == ENOENT) {
      forget(hash);
      return std::nullopt;
    }
    return detail::os_error(errno);
  }
  return fd;
}

}  // namespace ostravane_cache
