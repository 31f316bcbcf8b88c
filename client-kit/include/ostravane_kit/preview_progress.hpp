#pragma once
// The line about how far the service is with a file's previews, and the
// label of a preview that maps HDR or wide-gamut pictures to SDR. Plain
// English texts; pure functions.

#include <cstdint>
#include <optional>
#include <string>

#include "ostravane_ffi/records.hpp"

namespace ostravane_kit {

namespace PreviewProgress {

// "Starting…", "3 ahead in the queue", "42% · about 2 min left".
std::string text(const std::optional<ostravane_ffi::FfiPreviewStatus>& status);
// "5 s" to "85 s" in steps of 5 under 90 s, whole minutes from 90 s on.
std::string eta(std::uint64_t seconds);
// "HDR → SDR preview" and the like; nothing for a plain preview.
std::optional<std::string> range_label(
    const std::optional<ostravane_ffi::FfiPreviewStatus>& status);

}  // namespace PreviewProgress

}  // namespace ostravane_kit
