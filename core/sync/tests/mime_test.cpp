// guess_mime over the compiled-in list.

#include "ostravane_sync/mime.hpp"

#include <gtest/gtest.h>

namespace ostravane_sync {
namespace {

TEST(GuessMime, TakesTheFirstRegisteredTypeOfTheLastExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"clip.mp4", "video/mp4"},
      {"/Users/ana/Film/CLIP.MP4", "video/mp4"},
      {"cut.mov", "video/quicktime"},
      {"notes.txt", "text/plain"},
      {"archive.tar.gz", "application/gzip"},
      {"song.m4a", "audio/mp4"},
      {"page.HTML", "text/html"},
      {"photo.JPG", "image/jpeg"},
      {"folder.d/README", std::nullopt},  // the dot of a folder does not count
      {".profile", std::nullopt},         // its only dot comes first
      {".hidden.png", "image/png"},
      {"trailing.", std::nullopt},
      {"no-extension", std::nullopt},
      {"file.unknownext", std::nullopt},
      {"dir/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_mime(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace ostravane_sync
