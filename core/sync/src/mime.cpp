/*
 * Maps a path to a media type by binary search on its last extension, without opening the file.
 */
#include "ostravane_sync/mime.hpp"

#include <algorithm>
#include <string_view>

#include "mime_table.hpp"

namespace ostravane_sync {

std::optional<std::string> guess_mime(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // "README", ".bashrc" and "notes." have no extension here; "a.tar.gz" goes on with "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto* begin = detail::kMimeTable;
  const auto* end = detail::kMimeTable + detail::kMimeTableSize;
  // Needs the table sorted by extension in byte order; otherwise the search can miss entries.
  auto it =
      std::lower_bound(begin, end, ext, [](const detail::MimeEntry& e, const std::string& key) {
        return std::string_view(e.extension) < key;
      });
  if (it == end || std::string_view(it->extension) != ext) return std::nullopt;
  return std::string(it->type);
}

}  // namespace ostravane_sync
