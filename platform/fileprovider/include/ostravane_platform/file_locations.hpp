#pragma once
// Which space and item a path in one of our mounts is, and whether the
// mount holds the whole content of the item's current version. The FUSE
// front end tells it through three read-only extended attributes on every
// entry of a mount; a path outside any mount has none of them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostravane_platform {

// The attributes' names, and the values of the content one.
inline constexpr std::string_view kDomainAttribute = "user.ostravane.domain";
inline constexpr std::string_view kItemAttribute = "user.ostravane.item";
inline constexpr std::string_view kContentAttribute = "user.ostravane.content";
inline constexpr std::string_view kContentCurrent = "current";
inline constexpr std::string_view kContentRemote = "remote";
// The longest value read of each; a longer one counts as missing.
inline constexpr std::size_t kLocationAttributeMax = 256;

struct FileLocation {
  std::string domain;  // the domain identifier: the space id
  std::string item;    // the item identifier (the root container's text for a mount's root)
  bool content_current = false;
  bool operator==(const FileLocation&) const = default;
};

class FileLocations {
 public:
  virtual ~FileLocations() = default;
  // The location of `path`, or none when it lies in none (or can't be read).
  virtual std::optional<FileLocation> identify(const std::filesystem::path& path) const = 0;
};

// Reads the front end's attributes: the domain and the item must both be
// there; a content value other than "current" (or none) is not current.
class XattrFileLocations final : public FileLocations {
 public:
  std::optional<FileLocation> identify(const std::filesystem::path& path) const override;
};

}  // namespace ostravane_platform
