#pragma once
// The media type of a file from its name, for uploads that bring none.

#include <filesystem>
#include <optional>
#include <string>

namespace ostravane_sync {

// The type ("video/mp4") that Debian's media-types list registers first for
// the extension of the path's last component (the part after its last dot,
// compared without regard to ASCII case); nothing when the name has no
// extension (".profile" has none), or the list does not know it. The same
// answer on every machine: the list is compiled in.
std::optional<std::string> guess_mime(const std::filesystem::path& path);

}  // namespace ostravane_sync
