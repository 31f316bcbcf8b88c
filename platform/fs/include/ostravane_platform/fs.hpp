#pragma once
// File-system calls the core needs beyond the standard library: durable
// writes, a modification-time refresh that leaves the access time alone, and
// the private folders of the data directory.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "ostravane_types/error.hpp"

namespace ostravane_platform::fs {

using ostravane_types::Result;

// An open file descriptor, closed when the object goes (a negative one is
// none).
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; the object then holds none.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The data directory holds file contents and names: its folders are open to
// their owner only, and so are the files written into it.
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` and every missing folder above it, each with kPrivateDirMode.
// An existing folder is fine (its mode is left as it is); an existing file
// in the way fails with ENOTDIR.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, and then `dir` itself made kPrivateDirMode when it
// already existed with another mode (and belongs to this user; a link in
// its place is refused with ENOTDIR).
Result<void> make_private_dir(const std::filesystem::path& dir);

// Flushes an open file's contents and metadata to stable storage.
Result<void> full_sync(int fd);

// Flushes a folder's entries, so that a file created or renamed into it
// survives a crash under its new name.
Result<void> sync_dir(const std::filesystem::path& dir);

// Sets the file's modification time to now; its access time stays as it is.
// The file is opened read-only for this.
Result<void> refresh_mtime(const std::filesystem::path& file);

}  // namespace ostravane_platform::fs
