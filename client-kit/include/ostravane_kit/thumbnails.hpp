#pragma once
// The thumbnail the service keeps as the "thumb" rendition of a new file
// version: which types get one, rendering it as a PNG within 512 by 512
// pixels, and uploading it. `render_png` blocks; `upload` renders on threads
// of its own (a few, with a bounded queue and a time limit per picture), so
// that thumbnails never hold the executor the upload runs on.
//
//   co_await Thumbnails::upload(core, space_id, version_id, file, ContentType::of_file(file));

#include <chrono>
#include <cstddef>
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
// Pictures rendered at once, and how many more may wait for a thread; one
// beyond them is not made.
inline constexpr unsigned kRenderThreads = 2;
inline constexpr std::size_t kMaxWaitingRenders = 32;
// How long an upload waits for its picture from its queueing on.
inline constexpr std::chrono::milliseconds kRenderTimeLimit{15'000};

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
// an unwanted type, a file that renders no thumbnail, a full render queue, a
// picture past its time limit and a failed upload all leave the version
// without one and say nothing (no core call but for the last). The core must
// outlive the call. The rendering runs on the render threads; the coroutine
// waits for it without holding its executor's thread.
boost::asio::awaitable<void> upload(ostravane_bindings::CoreApi& core, std::string space_id,
                                    std::string version_id, std::filesystem::path file,
                                    std::optional<ostravane_platform::ContentType> type);
// The same, rendering into `folder` with `generator`, waiting at most
// `time_limit` for the picture from its queueing on.
boost::asio::awaitable<void> upload(ostravane_bindings::CoreApi& core, std::string space_id,
                                    std::string version_id, std::filesystem::path file,
                                    std::optional<ostravane_platform::ContentType> type,
                                    std::filesystem::path folder,
                                    ostravane_platform::ThumbnailGenerator generator,
                                    std::chrono::milliseconds time_limit = kRenderTimeLimit);

}  // namespace Thumbnails

}  // namespace ostravane_kit
