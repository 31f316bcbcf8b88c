#pragma once
// File helpers shared by the cache's operations: wall-clock seconds,
// error values, and writes that reach their final name only complete.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "ostravane_cache/cache.hpp"

namespace ostravane_cache::detail {

// Whole seconds since 1970 now, 0 before 1970.
std::uint64_t now_secs();
// A file's modification time in whole seconds since 1970, 0 before 1970.
std::uint64_t mtime_secs(const struct stat& st);

std::unexpected<ostravane_types::CoreError> os_error(int err);
std::unexpected<ostravane_types::CoreError> io_error(std::string text);

// Reads from `fd` until `room` is full or the file ends; how many bytes
// it got.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> room);

// A file being written under a name of its own next to its final name:
// `final_path` with its extension replaced by `kind`, this process's id and
// a per-process sequence number ("x.bin" -> "x.partial4242-7"). Writers in
// one process, or in processes that share a data directory, never share
// one. Deleted with its descriptor closed unless committed.
class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& final_path, std::string_view kind);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes every byte, resuming writes a signal interrupted.
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  // Asks the system to start writing `len` bytes from `offset` to the disk
  // now, without waiting for them, so that the sync at the end has less
  // left to wait for. Only a hint: where it is not available or fails,
  // nothing happens.
  void start_writeback(std::uint64_t offset, std::uint64_t len);
  // Syncs the file to stable storage, closes it and renames it over
  // `final_path`: the name only ever shows complete, synced contents. The
  // folder is not synced: a rename lost in a crash leaves the old file (or
  // none) and perhaps the temporary file; under the chunk tree a later scan
  // deletes that.
  Result<void> commit(const std::filesystem::path& final_path);

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace ostravane_cache::detail
