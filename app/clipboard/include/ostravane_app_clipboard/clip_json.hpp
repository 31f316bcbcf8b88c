#pragma once
// The history file's form: a JSON array of entries, top first, written
// compactly. Each object's keys are the field names ("id", "kind", "text",
// "files", "image", "imageWidth", "imageHeight", "appName", "appBundle",
// "date", "pinned"); an absent field's key is left out. "id", "kind",
// "date" and "pinned" are required; "date" is milliseconds since 1970 as a
// number that keeps its fraction.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_app {

// "text", "link", "image", "files"; none for any other text.
std::string_view kind_name(ClipEntry::Kind kind);
std::optional<ClipEntry::Kind> kind_from_name(std::string_view name);

std::string encode_history(const std::vector<ClipEntry>& entries);
// The same of entries shared with the list they were taken from.
using SharedEntries = std::vector<std::shared_ptr<const ClipEntry>>;
std::string encode_history(const SharedEntries& entries);
// The whole list, or an error naming the first fault: any one bad object
// makes the whole file undecodable.
ostravane_types::Result<std::vector<ClipEntry>> decode_history(std::string_view json);

// Writes `entries` to `file` as the history file: encoded, written to a
// temporary file of its folder (0600), synced and renamed over `file`. The
// writer thread's save.
ostravane_types::Result<void> save_history_file(const std::filesystem::path& file,
                                                const std::vector<ClipEntry>& entries);
ostravane_types::Result<void> save_history_file(const std::filesystem::path& file,
                                                const SharedEntries& entries);

}  // namespace ostravane_app
