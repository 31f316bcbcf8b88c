#pragma once
// The thumbnail the service keeps as the "thumb" rendition of a new file
// version: which types get one, and rendering it as a PNG within 512 by 512
// pixels. Rendering blocks; call it from a background task.

#include <filesystem>
#include <optional>
#include <string_view>

#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/thumbnail_generator.hpp"

namespace ostravane_kit {

namespace Thumbnails {

inline constexpr std::string_view kKind = "thumb";
inline constexpr int kMaxPixels = 512;
inline constexpr std::string_view kMime = "image/png";

// Images, audiovisual content, PDFs and presentations.
bool wanted(const std::optional<ostravane_platform::ContentType>& type);

// Renders the file's thumbnail as "<folder>/<UUID>.png" and returns its
// path, or nothing when none could be made. The PNG is written under a
// temporary name and renamed, so a failure leaves nothing in the folder.
std::optional<std::filesystem::path> render_png(const std::filesystem::path& file,
                                                const std::filesystem::path& folder);
std::optional<std::filesystem::path> render_png(
    const std::filesystem::path& file, const std::filesystem::path& folder,
    const ostravane_platform::ThumbnailGenerator& generator);

}  // namespace Thumbnails

}  // namespace ostravane_kit
