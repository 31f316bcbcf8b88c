#pragma once
// The log file of the process. Before each write it checks whether the
// write would take the file past 8 MiB; if so the file moves to the same
// name with ".1" appended (replacing the one there) and a new file begins.
// The size counts from the file's length when it was opened. Writes from
// any number of threads are serialised; each is one write(2).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

namespace ostravane_log {

class LogWriter {
 public:
  // A write that would bring the file past this many bytes rotates it first;
  // one that brings it to exactly this many does not.
  static constexpr std::uint64_t rotate_above = 8 * 1024 * 1024;

  // Opens `path` for appending, creating it (mode 0600) when missing.
  static std::expected<std::shared_ptr<LogWriter>, std::error_code> open(
      std::filesystem::path path);

  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // One write(2) of `bytes`, after the rotation check: gives the number of
  // bytes written (possibly fewer), or the error. When the new file cannot
  // be opened at rotation, writing goes on into the old one and the next
  // write tries again.
  std::expected<std::size_t, std::error_code> write(std::string_view bytes);

  // Every byte of `bytes`, in as many writes as it takes (a write that was
  // interrupted is repeated). False when a write failed; the rest is lost.
  bool write_all(std::string_view bytes);

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  LogWriter(std::filesystem::path path, int fd, std::uint64_t size);

  const std::filesystem::path path_;
  const std::filesystem::path rotated_;
  std::mutex mutex_;
  int fd_;              // guarded by mutex_
  std::uint64_t size_;  // guarded by mutex_
};

}  // namespace ostravane_log
