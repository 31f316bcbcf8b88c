#pragma once
// Settings that every process obeys (table `settings`): the view that reads
// and writes them, their keys, and how their values read.  Values are text;
// each reader parses its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_localdb/table_view.hpp"

namespace ostravane_localdb {

class SettingsView : public TableView {
 public:
  using TableView::TableView;

  // Without a value the key is deleted.
  Result<void> set(std::string_view key, std::optional<std::string_view> value);
  Result<std::optional<std::string>> get(std::string_view key);
};

}  // namespace ostravane_localdb

namespace ostravane_localdb::settings {

// The chunk cache's size limit in bytes, decimal digits.
inline constexpr std::string_view kCacheLimit = "cache_limit";
// "0" turns sharing of presence off; anything else, or nothing, leaves it on.
inline constexpr std::string_view kSharePresence = "share_presence";
// Rate caps in bytes per second, decimal digits; 0 means no cap.
inline constexpr std::string_view kUploadLimit = "transfer.upload_limit";
inline constexpr std::string_view kDownloadLimit = "transfer.download_limit";
// "1" pauses uploads; anything else, or nothing, does not.
inline constexpr std::string_view kUploadsPaused = "transfer.uploads_paused";

// A value of decimal digits as an unsigned 64-bit number: an optional
// leading "+" and one or more digits, nothing else, within range.  Any other
// text, and an absent value, counts as not set.
std::optional<std::uint64_t> parse_u64(std::optional<std::string_view> value);
// Presence is shared unless the value is exactly "0".
bool presence_shared(std::optional<std::string_view> value);
// Uploads are paused exactly when the value is "1".
bool uploads_paused(std::optional<std::string_view> value);
// "index." + index name + "." + space id: the outside-index feed's cursor.
std::string index_cursor_key(std::string_view index_name, std::string_view space_id);

}  // namespace ostravane_localdb::settings
