#pragma once
// The thumbnail the service keeps as the "thumb" rendition of a new file
// version: which types get one, rendering it as a PNG within 512 by 512
// pixels, and uploading it. Rendering blocks; call it, and `upload`, from a
// background task.
//
//   co_await Thumbnails::upload(core, space_id, version_id, file, ContentType::of_file(file));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ostravane_bindings/core_api.hpp"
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

// Renders the file's thumbnail into the temporary folder and uploads it as
// the "thumb" rendition of the version (`put_rendition`, "image/png"); the
// PNG is removed once the upload ended, whatever its outcome. Never fails:
// an unwanted type, a file that renders no thumbnail and a failed upload all
// leave the version without one and say nothing (no core call for the
// first two). The core must outlive the call; the rendering blocks the
// thread the coroutine runs on.
boost::asio::awaitable<void> upload(ostravane_bindings::CoreApi& core, std::string space_id,
                                    std::string version_id, std::filesystem::path file,
                                    std::optional<ostravane_platform::ContentType> type);
// The same, rendering into `folder` with `generator`.
boost::asio::awaitable<void> upload(ostravane_bindings::CoreApi& core, std::string space_id,
                                    std::string version_id, std::filesystem::path file,
                                    std::optional<ostravane_platform::ContentType> type,
                                    std::filesystem::path folder,
                                    ostravane_platform::ThumbnailGenerator generator);

}  // namespace Thumbnails

}  // namespace ostravane_kit
