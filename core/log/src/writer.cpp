#include "ostravane_log/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace ostravane_log {
namespace {

// The log names files and errors: only its owner reads it.
constexpr mode_t file_mode = 0600;

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes `fd` on a short-lived thread; here when no thread can be made.
void close_elsewhere(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);
  }
}

}  // namespace

std::expected<std::shared_ptr<LogWriter>, std::error_code> LogWriter::open(
    std::filesystem::path path) {
  int fd = open_for_append(path);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  return std::shared_ptr<LogWriter>(
      new LogWriter(std::move(path), fd, static_cast<std::uint64_t>(st.st_size)));
}

LogWriter::LogWriter(std::filesystem::path path, int fd, std::uint64_t size)
    : path_(std::move(path)), rotated_(path_.native() + ".1"), fd_(fd), size_(size) {}

LogWriter::~LogWriter() { ::close(fd_); }

[[gnu::hot]] std::expected<std::size_t, std::error_code> LogWriter::write(std::string_view bytes) {
  int replaced = -1;
  std::expected<std::size_t, std::error_code> written;
  {
    std::lock_guard lock(mutex_);
    if (size_ + bytes.size() > rotate_above) {
      // The rotated file that the rename replaces is held until after the
      // lock, and let go on a thread of its own: dropping its last link
      // frees 8 MiB of storage and page cache, which takes milliseconds
      // (tens of them on a busy disk) that no writer should wait for.
      replaced = ::open(rotated_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      // A failed rename is passed over: when the old file is gone the
      // reopen still begins a new one. A failed reopen keeps the old file,
      // and the next write tries again.
      (void)std::rename(path_.c_str(), rotated_.c_str());
      int fresh = open_for_append(path_);
      if (fresh >= 0) {
        ::close(fd_);
        fd_ = fresh;
        size_ = 0;
      }
    }
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      written = std::unexpected(last_error());
    } else {
      size_ += static_cast<std::uint64_t>(n);
      written = static_cast<std::size_t>(n);
    }
  }
  if (replaced >= 0) close_elsewhere(replaced);
  return written;
}

[[gnu::hot]] bool LogWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return false;
    }
    if (*n == 0) return false;
    bytes.remove_prefix(*n);
  }
  return true;
}

}  // namespace ostravane_log
