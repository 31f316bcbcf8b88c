#pragma once
// What the extension's sources share and no caller needs.

#include <string_view>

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

// A file provider error of `code`.
inline ostravane_platform::ProviderError provider(int code) {
  return ostravane_platform::ProviderError::file_provider(code);
}

}  // namespace ostravane_fileprovider
