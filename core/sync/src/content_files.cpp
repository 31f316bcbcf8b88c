// Pseudo versions, rendition stamps and positional writes.

#include "ostravane_sync/content_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostravane_sync {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;
using ostravane_types::hash::ChunkHash;

// Joins the incoming prefix and the manifest hash in hex; `incoming_hash` takes the two apart
// again.
std::string incoming_version(const ChunkHash& manifest_hash) {
  return std::string(kIncomingPrefix) + manifest_hash.to_hex();
}

std::optional<ChunkHash> incoming_hash(std::string_view version) {
  // The prefix alone is refused too: at least one character must follow it before parsing is
  // tried.
  if (version.size() <= kIncomingPrefix.size() || !version.starts_with(kIncomingPrefix)) {
    return std::nullopt;
  }
  // Hex digits of either case.
  std::string digits(version.substr(kIncomingPrefix.size()));
  // Only A to F are lowered. Other characters reach `from_str` unchanged, and its verdict decides
  // between a hash and nullopt.
  for (char& c : digits) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  auto hash = ChunkHash::from_str(digits);
  if (!hash) return std::nullopt;
  return *hash;
}

std::string download_id(std::string_view version) { return "down-" + std::string(version); }

// Allows ASCII letters, digits, "-" and "_", so "thumb_256" passes while "a.b" and "a/b" do not.
// An empty kind has no character to refuse and passes.
bool valid_rendition_kind(std::string_view kind) {
  for (char c : kind) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Appends to the full name instead of replacing the extension, so "a.jpg" and "a.png" get separate
// stamps: "a.jpg.manifest" and "a.png.manifest".
std::filesystem::path stamp_path(const std::filesystem::path& file) {
  return std::filesystem::path(file.native() + ".manifest");
}

// Repeats `pwrite` until all bytes are written, since one call may take only part of them. With 10
// bytes for offset 100, a call that takes 4 leaves 6 for offset 104. Empty data succeeds without a
// write.
Result<void> write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      // A signal came before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(IoError::from_errno(errno)));
    }
    // Without this check a write that makes no progress would repeat forever.
    if (n == 0)
      return std::unexpected(CoreError::io(IoError::custom("failed to write whole buffer")));
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Creates the file, or empties an old one, and leaves `data` as its tail. Offset 4096 with 100
// bytes gives a length of 4196, where the first 4096 bytes read as zeros.
Result<void> write_partial_file(const std::filesystem::path& path, std::uint64_t offset,
                                std::span<const std::uint8_t> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  Result<void> result;
  if (::ftruncate(fd, static_cast<off_t>(offset + data.size())) != 0) {
    result = std::unexpected(CoreError::io(IoError::from_errno(errno)));
  } else {
    result = write_all_at(fd, data, offset);
  }
  ::close(fd);
  return result;
}

Result<void> write_range_in_place(const std::filesystem::path& path, std::uint64_t offset,
                                  std::span<const std::uint8_t> data) {
  // Without O_CREAT a missing file is an error, and without O_TRUNC the bytes outside the range
  // stay. O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  Result<void> result = write_all_at(fd, data, offset);
  ::close(fd);
  return result;
}

std::optional<ostravane_types::DateTime> file_mtime(const struct stat& meta) {
  return ostravane_types::DateTime::from_unix(static_cast<std::int64_t>(meta.st_mtim.tv_sec),
                                              static_cast<std::uint32_t>(meta.st_mtim.tv_nsec));
}

}  // namespace ostravane_sync
