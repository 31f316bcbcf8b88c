/*
 * Wraps POSIX calls so that each failure comes back as an error holding the errno, through
 * os_error. The folder functions build on one another: create_dirs makes what is missing, and
 * make_dir and make_private_dir then hand the existing or new folder to adjust_mode, which settles
 * its mode. Writes loop until nothing is left, and the copies fall back on those loops when the
 * kernel cannot copy directly. No state is kept between calls, and descriptors passed in stay open
 * for the caller to close.
 */
#include "ostravane_platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostravane_platform::fs {
namespace {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;

std::unexpected<CoreError> os_error(int err) {
  return std::unexpected(CoreError::io(IoError::from_errno(err)));
}

// Closes `fd` on an error path and returns the errno from before, since close may overwrite the
// one to report.
int close_keeping_errno(int fd) {
  int saved = errno;
  ::close(fd);
  return saved;
}

// A folder only this user owns and enters (no symbolic link).
bool private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a private folder fails the S_ISDIR test below. Of
  // the modes, 0700 passes, while 0710 fails because 0710 & 077 leaves 010.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> private_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::filesystem::path folder(runtime);
    if (private_folder(folder)) return folder;
  }
  const char* temporary = std::getenv("TMPDIR");
  const std::filesystem::path folder =
      std::filesystem::path(temporary && *temporary == '/' ? temporary : "/tmp") /
      ("ostravane-runtime-" + std::to_string(::geteuid()));
  // EEXIST is not yet success: whatever holds the name, even a folder made a moment ago, must pass
  // the check below before its path is returned.
  if (::mkdir(folder.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return os_error(errno);
  if (!private_folder(folder)) return os_error(EPERM);
  return folder;
}

Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return os_error(ENOTDIR);
  }
  if (errno != ENOENT) return os_error(errno);
  // The recursion climbs until it meets an existing folder; the comparison with the parent stops
  // it at the root, which is its own parent. For a missing a/b/c with mode 0755, a and b are made
  // 0700 and only c gets 0755.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = create_dirs(dir.parent_path(), kPrivateDirMode); !up) return up;
  }
  // Another process may create it at the same moment: that is fine too.
  if (::mkdir(dir.c_str(), mode & 07777) != 0 && errno != EEXIST) return os_error(errno);
  return {};
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  return create_dirs(dir, kPrivateDirMode);
}

namespace {

enum class Links { follow, refuse };

// Opens the folder `dir` and, when it belongs to this user, gives it the
// mode `change` makes of its present one. A folder of another user that
// others may write to is refused with EPERM: this user cannot close it, and
// what it holds may be anyone's.
template <class Change>
Result<void> adjust_mode(const std::filesystem::path& dir, Links links, Change change) {
  // The owner check and the mode change both go through this one descriptor, so they concern the
  // same folder even if the path is replaced meanwhile. With O_NOFOLLOW a link as the last
  // component fails to open.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = ::open(dir.c_str(), flags);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(close_keeping_errno(fd));
  const mode_t now = st.st_mode & 07777;
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    if ((now & (S_IWGRP | S_IWOTH)) != 0) return os_error(EPERM);
    return {};
  }
  // The mode is written only when it differs, so a folder that already fits is not touched.
  if (const mode_t wanted = change(now); now != wanted && ::fchmod(fd, wanted) != 0) {
    return os_error(close_keeping_errno(fd));
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<void> make_dir(const std::filesystem::path& dir, mode_t mode) {
  if (auto made = create_dirs(dir, mode); !made) return made;
  // Masking can only remove bits: 01777 becomes 0755 and 0500 stays 0500. A new folder narrowed by
  // the umask is therefore not widened again.
  return adjust_mode(dir, Links::follow, [mode](mode_t now) { return now & mode & 07777; });
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  // Unlike make_dir, this sets the mode outright, so missing owner bits are added too: 0500
  // becomes 0700.
  return adjust_mode(dir, Links::refuse, [](mode_t) { return kPrivateDirMode; });
}

Result<void> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

Result<void> sync_dir(const std::filesystem::path& dir) {
  // An empty path, as parent_path() gives for a bare file name, stands for the current folder.
  const auto& name = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  auto synced = full_sync(fd);
  ::close(fd);
  return synced;
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return os_error(errno);
    if (w == 0) return os_error(EIO);
    // Only the accepted bytes are dropped, so the next pass resumes right after them. After an
    // error, the part already written stays written.
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

Result<void> write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t w = ::pwrite(fd, data.data(), data.size(), offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return os_error(errno);
    if (w == 0) return os_error(EIO);
    data.remove_prefix(static_cast<std::size_t>(w));
    offset += w;
  }
  return {};
}

Result<std::uint64_t> copy_all(int from_fd, int to_fd) {
  std::uint64_t total = 0;
  for (;;) {
    // Null offsets make the kernel advance both descriptors' own offsets, which is why the buffer
    // loop below can carry on without seeking.
    const ssize_t n = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, 1 << 30, 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Not between these two (other file systems, a pipe, an old kernel):
    // through a buffer, from where the kernel's copy stopped.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return os_error(errno);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return total;
    if (auto written =
            write_all(to_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return std::unexpected(written.error());
    }
    total += static_cast<std::uint64_t>(n);
  }
}

Result<std::uint64_t> copy_range(int from_fd, off_t from_offset, int to_fd, off_t to_offset,
                                 std::uint64_t length) {
  std::uint64_t total = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (total < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - total, 1 << 30));
    if (in_kernel) {
      // Both offsets are worked out afresh from `total` on each pass; the kernel updates only
      // these local copies, never the descriptors' offsets.
      loff_t in = from_offset + static_cast<off_t>(total);
      loff_t out = to_offset + static_cast<off_t>(total);
      const ssize_t n = ::copy_file_range(from_fd, &in, to_fd, &out, want, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return total;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return os_error(errno);
      }
      // The rest of the range stays with the buffer, so the refused call is not repeated. `want`
      // can only shrink from here, so one sizing is enough: 100 bytes left need a buffer of 100,
      // not 1 MiB.
      in_kernel = false;
      buffer.resize(std::min<std::size_t>(want, 1 << 20));
    }
    const std::size_t part = std::min(want, buffer.size());
    const ssize_t n =
        ::pread(from_fd, buffer.data(), part, from_offset + static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return total;
    if (auto written =
            write_all_at(to_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                         to_offset + static_cast<off_t>(total));
        !written) {
      return std::unexpected(written.error());
    }
    // Counted only once the whole part is written, so `total` marks where both sides resume.
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

Result<void> refresh_mtime(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  // The first entry is the access time, the second the modification time; with these special
  // tv_nsec values the zero seconds are ignored.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::futimens(fd, times) != 0) return os_error(close_keeping_errno(fd));
  ::close(fd);
  return {};
}

}  // namespace ostravane_platform::fs
