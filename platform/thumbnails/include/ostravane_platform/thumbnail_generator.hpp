#pragma once
// The best thumbnail of a file within a box. Images are decoded by Qt's
// image readers straight to a size within the box, their orientation
// applied; other files go through the desktop's installed thumbnailers
// (the `.thumbnailer` entries under the XDG data folders, matched by MIME
// type), each run directly (never through a shell) with a time limit and a
// bound on the size of what it writes.

#include <QImage>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ostravane_platform {

class ThumbnailGenerator {
 public:
  struct Limits {
    // How long a thumbnailer may run before it is killed.
    std::chrono::milliseconds time_limit{10'000};
    // The largest file a thumbnailer may leave.
    std::uint64_t max_output_bytes = 32ull << 20;
    // The largest image Qt may allocate while decoding, in megabytes.
    int allocation_limit_mb = 256;
  };

  ThumbnailGenerator() = default;
  explicit ThumbnailGenerator(Limits limits) : limits_(limits) {}

  // The thumbnail, no larger than `box` times `scale` in either dimension
  // and with the source's aspect, or nothing when none can be made.
  std::optional<QImage> best(const std::filesystem::path& file, QSize box, double scale = 1) const;

 private:
  std::optional<QImage> from_image(const std::filesystem::path& file, QSize box) const;
  std::optional<QImage> from_thumbnailer(const std::filesystem::path& file, QSize box) const;

  Limits limits_;
};

}  // namespace ostravane_platform
