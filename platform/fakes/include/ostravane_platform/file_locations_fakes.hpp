#pragma once
// The recording stand-in of FileLocations: locations set per path, and
// the paths asked about, in order.

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "ostravane_platform/file_locations.hpp"

namespace ostravane_platform {

class RecordingFileLocations final : public FileLocations {
 public:
  std::optional<FileLocation> identify(const std::filesystem::path& path) const override {
    asked.push_back(path);
    const auto it = locations.find(path);
    if (it == locations.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::filesystem::path, FileLocation> locations;
  mutable std::vector<std::filesystem::path> asked;
};

}  // namespace ostravane_platform
