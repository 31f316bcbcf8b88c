#pragma once
// What every search surface shares: the kinds a search narrows by, merging
// the instant local hits into the service's, and the lines under a hit.
// Plain English texts; pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_ffi/records.hpp"

namespace ostravane_kit {

namespace SearchResults {

enum class Kind { any, video, image, audio, folder };

inline constexpr std::array<Kind, 5> kAllKinds{Kind::any, Kind::video, Kind::image, Kind::audio,
                                               Kind::folder};

// The text value, which is also the kind's id ("" for any).
std::string_view id(Kind kind);
// The filter's label: "All", "Videos", "Images", "Audio", "Folders".
std::string_view title(Kind kind);
// The kind passed to the core's searches; nothing for any.
std::optional<std::string_view> server_type(Kind kind);
// The kind of exactly one of the text values.
std::optional<Kind> kind_from_text(std::string_view text);

// The server hits in their order, then each local hit whose node is new.
std::vector<ostravane_ffi::FfiSearchHit> merge(
    const std::vector<ostravane_ffi::FfiSearchHit>& server,
    const std::vector<ostravane_ffi::FfiSearchHit>& local);
// Where the hit lives: "Space › a › b", or the space name at its root.
std::string location(const ostravane_ffi::FfiSearchHit& hit);
// Why it matched, when not by name alone.
std::optional<std::string> reason(const ostravane_ffi::FfiSearchHit& hit);
// "m:ss" under an hour, "h:mm:ss" from one on; parts of a second dropped.
std::string timecode(std::uint64_t ms);

}  // namespace SearchResults

}  // namespace ostravane_kit
