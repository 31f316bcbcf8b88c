#pragma once
// Small pieces of the content path: the pseudo version that names a
// teammate's first upload while it arrives, the rendition files' stamps, and
// positional writes.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/hash.hpp"

namespace ostravane_sync {

using ostravane_types::Result;

// "incoming:" and the manifest hash in 64 lower-case hex digits: the version
// text of a file whose first upload is still arriving. Version ids begin
// with "ver_", so the two never meet.
inline constexpr std::string_view kIncomingPrefix = "incoming:";
std::string incoming_version(const ostravane_types::hash::ChunkHash& manifest_hash);
// The manifest hash of a pseudo version (the prefix compared byte for byte,
// the rest 64 hex digits of either case); none for any other text.
std::optional<ostravane_types::hash::ChunkHash> incoming_hash(std::string_view version);

// The data directory's folders of finished files: materialised versions
// live in the engine's staging folder, renditions in "renditions".
inline constexpr std::string_view kRenditionsFolder = "renditions";
// The transfer id of a version's download: "down-" and the version id.
std::string download_id(std::string_view version);

// A rendition kind is ASCII letters, digits, "-" and "_" (or empty).
bool valid_rendition_kind(std::string_view kind);
// The stamp next to a rendition file: its whole path with ".manifest"
// appended.
std::filesystem::path stamp_path(const std::filesystem::path& file);

// Writes all of `data` at `offset` with positional writes, retrying on EINTR;
// a write of 0 bytes is the io error "failed to write whole buffer".
Result<void> write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset);
// Makes `path` (created 0666 before the umask, or truncated) hold `data` at
// `offset` and end there; the bytes before read as zeros.
Result<void> write_partial_file(const std::filesystem::path& path, std::uint64_t offset,
                                std::span<const std::uint8_t> data);
// Writes `data` into the existing file `path` at `offset` and changes no
// other byte of it: the file grows when `data` ends past its end but is
// never truncated, so several ranges of one file can be written at once.
// A missing file, or a link, fails as an io error.
Result<void> write_range_in_place(const std::filesystem::path& path, std::uint64_t offset,
                                  std::span<const std::uint8_t> data);
// The file's modification time; none when the system gives none.
std::optional<ostravane_types::DateTime> file_mtime(const struct stat& meta);

}  // namespace ostravane_sync
