#pragma once
// What the extension's sources share and no caller needs.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "ostravane_platform/log.hpp"
#include "ostravane_platform/provider_error.hpp"

namespace ostravane_fileprovider {

// The extension's log (subsystem "ostravane.Ostravane", category
// "FileProvider"), shared by every extension object of the process.
const ostravane_platform::Log& extension_log();

// The extension of a name as a file name shows it: the text after the last
// ".", unless that dot begins or ends the name; nothing when that text could
// not end a file name (a "/" or NUL in it).
std::string_view path_extension(std::string_view name);

// Copies the regular file `from` to the new file `to` (mode 0600): a clone
// of the extents where the file system shares them, else copy_file_range
// (which the kernel may serve without moving the bytes through this
// process), else reads and writes. A symbolic link at `from` is never
// followed (ELOOP); a folder is EISDIR and any other kind of file ENOTSUP.
// Leaves nothing at `to` on a failure.
std::expected<void, std::error_code> copy_new_file(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// A clone of the regular file `from` at the new file `to`, sharing its
// extents; false (nothing left at `to`) where the file system cannot.
bool clone_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file provider error of `code`.
inline ostravane_platform::ProviderError provider(int code) {
  return ostravane_platform::ProviderError::file_provider(code);
}

}  // namespace ostravane_fileprovider
