#include "ostravane_platform/file_locations.hpp"

#include <sys/xattr.h>

#include <array>

namespace ostravane_platform {

namespace {

// The attribute's value, when it is there and at most the longest read.
std::optional<std::string> attribute(const std::filesystem::path& path, std::string_view name) {
  std::array<char, kLocationAttributeMax> buf{};
  const std::string key(name);
  const ssize_t n = ::getxattr(path.c_str(), key.c_str(), buf.data(), buf.size());
  // ERANGE (longer than the buffer), ENODATA, ENOTSUP, ENOENT...: missing.
  if (n < 0) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<FileLocation> XattrFileLocations::identify(const std::filesystem::path& path) const {
  auto domain = attribute(path, kDomainAttribute);
  if (!domain || domain->empty()) return std::nullopt;
  auto item = attribute(path, kItemAttribute);
  if (!item || item->empty()) return std::nullopt;
  const auto content = attribute(path, kContentAttribute);
  return FileLocation{.domain = std::move(*domain),
                      .item = std::move(*item),
                      .content_current = content == kContentCurrent};
}

}  // namespace ostravane_platform
