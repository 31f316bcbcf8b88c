// Settings that every process obeys, and how their values read.

#include "ostravane_localdb/settings.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

namespace settings {

// Accepts decimal digits with at most one leading plus: "+7" gives 7, while "+", "-1", " 7" and an
// empty text give none.
std::optional<std::uint64_t> parse_u64(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a further 5 still fits,
    // as the largest value, and a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Sharing is on unless the value is exactly "0", so an unset value means shared.
bool presence_shared(std::optional<std::string_view> value) { return value != "0"; }

// The default is the other way round: only "1" pauses.
bool uploads_paused(std::optional<std::string_view> value) { return value == "1"; }

// For example, "names" and "s1" give "index.names.s1".
std::string index_cursor_key(std::string_view index_name, std::string_view space_id) {
  std::string key = "index.";
  key += index_name;
  key += '.';
  key += space_id;
  return key;
}

}  // namespace settings

using detail::run;
using detail::to_result;
using ostravane_types::Result;

// No value removes the row, whereas an empty text is stored as a value.
Result<void> SettingsView::set(std::string_view key, std::optional<std::string_view> value) {
  if (!value) return run(conn_, "DELETE FROM settings WHERE key = ?1", {key});
  return run(conn_,
             "INSERT INTO settings (key, value) VALUES (?1, ?2) "
             "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
             {key, *value});
}

Result<std::optional<std::string>> SettingsView::get(std::string_view key) {
  return to_result(conn_.query_first("SELECT value FROM settings WHERE key = ?1", {key},
                                     [](const sql::Row& r) { return r.text(0); }));
}

}  // namespace ostravane_localdb
