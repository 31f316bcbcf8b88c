// Building the index from the chunk tree, and cleaning up after writers
// that died.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "files.hpp"

namespace ostravane_cache {
namespace {

using detail::os_error;

// A temporary or foreign file this much older than the scan is left over by
// a writer that is gone, whichever process it was.
constexpr std::uint64_t kStaleAfterSecs = 3'600;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Result<Dir> open_dir(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  return Dir(d);
}

// The next entry other than "." and ".."; null at the end.
Result<const struct dirent*> next_entry(DIR* d) {
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return os_error(errno);
      return nullptr;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") return e;
  }
}

Result<bool> is_dir(int dir_fd, const struct dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  return S_ISDIR(st.st_mode);
}

// One fan-out folder: its chunk files into the index, stale other files
// deleted.
Result<void> scan_fanout(int tree_fd, const char* name, std::uint64_t now, Index& index) {
  auto dir = open_dir(tree_fd, name);
  if (!dir) return std::unexpected(dir.error());
  const int fd = ::dirfd(dir->get());
  for (;;) {
    auto e = next_entry(dir->get());
    if (!e) return std::unexpected(e.error());
    if (!*e) return {};
    std::string_view file = (*e)->d_name;
    struct stat st {};
    // Chunk files are named by exactly 64 hexadecimal digits; anything
    // else is a temporary or a stranger.
    if (auto hash = ChunkHash::from_str(file)) {
      if (::fstatat(fd, (*e)->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return os_error(errno);
      }
      if (!S_ISREG(st.st_mode)) continue;
      auto size = static_cast<std::uint64_t>(st.st_size);
      if (index.entries.try_emplace(*hash, Entry{size, detail::mtime_secs(st)}).second) {
        index.usage += size;
      }
      continue;
    }
    if (::fstatat(fd, (*e)->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_mtim.tv_sec < 0 || static_cast<std::uint64_t>(st.st_mtim.tv_sec) >= now) continue;
    if (now - static_cast<std::uint64_t>(st.st_mtim.tv_sec) > kStaleAfterSecs) {
      (void)::unlinkat(fd, (*e)->d_name, 0);
    }
  }
}

}  // namespace

Result<Index> scan(const std::filesystem::path& chunk_tree) {
  Index index;
  const std::uint64_t now = detail::now_secs();
  index.clock = now;
  auto tree = open_dir(AT_FDCWD, chunk_tree.c_str());
  if (!tree) return std::unexpected(tree.error());
  const int tree_fd = ::dirfd(tree->get());
  for (;;) {
    auto e = next_entry(tree->get());
    if (!e) return std::unexpected(e.error());
    if (!*e) break;
    auto dir = is_dir(tree_fd, *e);
    if (!dir) return std::unexpected(dir.error());
    if (!*dir) continue;  // stray files in the tree itself stay where they are
    if (auto r = scan_fanout(tree_fd, (*e)->d_name, now, index); !r) {
      return std::unexpected(r.error());
    }
  }
  return index;
}

}  // namespace ostravane_cache
