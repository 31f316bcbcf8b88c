#pragma once
// The extension-to-media-type table behind guess_mime (generated source).

#include <cstddef>

namespace ostravane_sync::detail {

struct MimeEntry {
  const char* extension;  // lower case
  const char* type;
};

extern const MimeEntry kMimeTable[];
extern const std::size_t kMimeTableSize;

}  // namespace ostravane_sync::detail
