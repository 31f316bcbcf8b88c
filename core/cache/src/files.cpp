/*
 * Wraps the file system calls behind the cache's reads and writes, turning errno values and texts
 * into `CoreError` results. A write goes through `create`, any number of `write_all` calls and
 * then `commit`; until that succeeds the destructor deletes the temporary file, so callers can
 * return early on an error. Temporary names draw on one atomic counter, which threads share
 * without a lock.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "ostravane_platform/fs.hpp"

namespace ostravane_cache::detail {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;
namespace platform = ostravane_platform::fs;

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A negative count would become a huge unsigned value in the cast.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::uint64_t mtime_secs(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

std::unexpected<CoreError> os_error(int err) {
  return std::unexpected(CoreError::io(IoError::from_errno(err)));
}

std::unexpected<CoreError> io_error(std::string text) {
  return std::unexpected(CoreError::io(IoError::custom(std::move(text))));
}

namespace {
std::atomic<std::uint64_t> next_temp{0};
// Names taken by files nobody else could be writing (left behind by a dead
// process that had our id) are skipped, up to this many.
constexpr int kNameAttempts = 64;
}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& final_path, std::string_view kind) {
  const std::string prefix = std::string(kind) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto path = final_path;
    path.replace_extension(prefix + std::to_string(next_temp.fetch_add(1)));
    // O_EXCL makes an existing name fail instead of being opened; the number is used up either
    // way, so the next attempt tries a new one.
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd >= 0) return TempFile(fd, std::move(path));
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// The source is left without a descriptor and marked committed, so its destructor neither closes
// nor deletes what this object now owns.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      committed_(std::exchange(other.committed_, true)) {}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> room) {
  std::size_t filled = 0;
  while (filled < room.size()) {
    ssize_t n = ::read(fd, room.data() + filled, room.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // End of file: the count stays below the size of `room`, which is how callers notice it.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<void> TempFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void TempFile::start_writeback(std::uint64_t offset, std::uint64_t len) {
#if defined(__linux__)
  (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(len),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)len;
#endif
}

Result<void> TempFile::commit(const std::filesystem::path& final_path) {
  if (auto synced = platform::full_sync(fd_); !synced) return synced;
  // Cleared before closing, so that the destructor cannot close the same number again, even when
  // close reports an error.
  int closing = std::exchange(fd_, -1);
  if (::close(closing) != 0) return os_error(errno);
  if (::rename(path_.c_str(), final_path.c_str()) != 0) return os_error(errno);
  committed_ = true;
  return {};
}

}  // namespace ostravane_cache::detail
