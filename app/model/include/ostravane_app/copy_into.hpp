#pragma once
// Copying a file or a whole folder into a folder the way a person would by
// hand, without ever replacing an item there.

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

namespace ostravane_app {

// The item's own name ("Photos" also for "/a/Photos/").
std::filesystem::path item_name(const std::filesystem::path& path);

// The n-th name for an item: "Report 2.pdf", "Makefile 2", "Photos 2",
// "archive.tar 2.gz".
std::filesystem::path numbered_name(const std::filesystem::path& name, int n);

// Copies `source` into `folder` under its own name or, when that is taken,
// the first free numbered one. The file, or the folder's top, is created
// exclusively, so a name taken between the look and the copy moves on to
// the next number and nothing is overwritten. `before_copy` (tests) runs
// with each name about to be created. The path made; a failed file copy
// leaves no partial file behind.
std::expected<std::filesystem::path, std::error_code> copy_into(
    const std::filesystem::path& source, const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&)>& before_copy = {});

}  // namespace ostravane_app
