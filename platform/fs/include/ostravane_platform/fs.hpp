#pragma once
// File-system calls the core needs beyond the standard library: durable
// writes, whole writes and copies, a modification-time refresh that leaves
// the access time alone, and the private folders of the data directory, the private runtime folder.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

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
// The most a folder shared with the desktop may be open (the XDG autostart
// folder, the folder the spaces are mounted in): only its owner writes.
inline constexpr mode_t kSharedDirMode = 0755;

// Folders are made through these with their mode named: the umask can take
// bits away from that mode but never add any, so a umask of 0 opens nothing
// to other users.

// Creates `dir` with `mode` and every missing folder above it with
// kPrivateDirMode (the XDG base folders are their owner's alone). An
// existing folder is fine (its mode is left as it is); an existing file in
// the way fails with ENOTDIR.
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode);

// create_dirs with kPrivateDirMode for `dir` too.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// create_dirs, and then `dir` itself, when it already existed and belongs
// to this user, loses the mode bits beyond `mode` (a folder left writable
// by others stops being so). A link to a folder is followed (a linked
// ~/.config/autostart, say) and its target is the folder meant. A folder
// of another user is left as it is, but refused with EPERM when its group
// or others may write to it.
Result<void> make_dir(const std::filesystem::path& dir, mode_t mode);

// create_private_dirs, and then `dir` itself made kPrivateDirMode when it
// already existed with another mode (and belongs to this user). A link in
// its place is refused with ENOTDIR; a folder of another user, as with
// make_dir, with EPERM when its group or others may write to it.
Result<void> make_private_dir(const std::filesystem::path& dir);

// The person's private runtime folder, for sockets and scripts no other
// user may reach: $XDG_RUNTIME_DIR when it is an absolute path to a folder
// of this user that nobody else may enter (no link), else
// "ostravane-runtime-<uid>" under $TMPDIR (absolute) or /tmp, created 0700.
// A folder of that name that is not this user's own private folder (a link,
// another user's, open to others) is refused with EPERM: it is never used.
Result<std::filesystem::path> private_runtime_folder();

// Flushes an open file's contents and metadata to stable storage.
Result<void> full_sync(int fd);

// Flushes a folder's entries, so that a file created or renamed into it
// survives a crash under its new name.
Result<void> sync_dir(const std::filesystem::path& dir);

// Writes all of `data` at the descriptor's offset, going on after a short
// write and retrying after EINTR (a write that makes no progress fails with
// EIO).
Result<void> write_all(int fd, std::string_view data);

// The same at `offset` of the file (pwrite); the descriptor's offset stays.
Result<void> write_all_at(int fd, std::string_view data, off_t offset);

// Copies what is left of `from_fd` (from its offset to its end) to `to_fd`
// at its offset: in the kernel where the two allow it (copy_file_range),
// else through a buffer; retries after EINTR. The count of bytes copied.
Result<std::uint64_t> copy_all(int from_fd, int to_fd);

// Copies `length` bytes at `from_offset` of `from_fd` to `to_offset` of
// `to_fd`, the descriptors' offsets left as they are: in the kernel where
// the two allow it, else through a buffer. Fewer only where the source
// ends. The count of bytes copied.
Result<std::uint64_t> copy_range(int from_fd, off_t from_offset, int to_fd, off_t to_offset,
                                 std::uint64_t length);

// Sets the file's modification time to now; its access time stays as it is.
// The file is opened read-only for this.
Result<void> refresh_mtime(const std::filesystem::path& file);

}  // namespace ostravane_platform::fs
