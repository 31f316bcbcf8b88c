// Settings, the signed-in account, people and delivered notifications.

#include "ostravane_localdb/settings.hpp"

#include "internal.hpp"
#include "ostravane_localdb/local_db.hpp"

namespace ostravane_localdb {

namespace settings {

std::optional<std::uint64_t> parse_u64(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool presence_shared(std::optional<std::string_view> value) { return value != "0"; }

bool uploads_paused(std::optional<std::string_view> value) { return value == "1"; }

std::string index_cursor_key(std::string_view index_name, std::string_view space_id) {
  std::string key = "index.";
  key += index_name;
  key += '.';
  key += space_id;
  return key;
}

}  // namespace settings

using detail::lift;
using detail::lift_done;

Result<void> LocalDb::set_setting(std::string_view key, std::optional<std::string_view> value) {
  if (!value) return lift_done(conn_.execute("DELETE FROM settings WHERE key = ?1", {key}));
  return lift_done(conn_.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, *value}));
}

Result<std::optional<std::string>> LocalDb::setting(std::string_view key) {
  return lift(conn_.query_first("SELECT value FROM settings WHERE key = ?1", {key},
                                [](const sql::Row& r) { return r.text(0); }));
}

Result<void> LocalDb::set_account(const std::optional<AccountRow>& account) {
  if (auto d = conn_.execute("DELETE FROM accounts"); !d) return std::unexpected(db_err(d.error()));
  if (!account) return {};
  return lift_done(conn_.execute(
      "INSERT INTO accounts (user_id, server_url, device_id) VALUES (?1, ?2, ?3)",
      {account->user_id, account->server_url, account->device_id}));
}

Result<std::optional<AccountRow>> LocalDb::account() {
  return lift(conn_.query_first(
      "SELECT user_id, server_url, device_id FROM accounts", {},
      [](const sql::Row& r) -> sql::SqlResult<AccountRow> {
        AccountRow a;
        auto u = r.text(0);
        if (!u) return std::unexpected(u.error());
        auto s = r.text(1);
        if (!s) return std::unexpected(s.error());
        auto d = r.text(2);
        if (!d) return std::unexpected(d.error());
        return AccountRow{std::move(*u), std::move(*s), std::move(*d)};
      }));
}

Result<void> LocalDb::put_person(std::string_view user_id, std::string_view display_name,
                                 std::string_view email) {
  return lift_done(conn_.execute(
      "INSERT INTO people (user_id, display_name, email) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (user_id) DO UPDATE SET display_name = excluded.display_name, "
      "email = excluded.email",
      {user_id, display_name, email}));
}

Result<std::optional<Person>> LocalDb::person(std::string_view user_id) {
  return lift(conn_.query_first(
      "SELECT display_name, email FROM people WHERE user_id = ?1", {user_id},
      [](const sql::Row& r) -> sql::SqlResult<Person> {
        auto n = r.text(0);
        if (!n) return std::unexpected(n.error());
        auto e = r.text(1);
        if (!e) return std::unexpected(e.error());
        return Person{std::move(*n), std::move(*e)};
      }));
}

Result<bool> LocalDb::mark_notification_delivered(std::string_view notification_id,
                                                  std::int64_t at) {
  constexpr std::int64_t kKeepSeconds = 7'776'000;  // 90 days
  auto added = conn_.execute(
      "INSERT OR IGNORE INTO delivered_notifications (id, at) VALUES (?1, ?2)",
      {notification_id, at});
  if (!added) return std::unexpected(db_err(added.error()));
  if (*added != 1) return false;
  // Saturate rather than overflow for times near the bottom of the range.
  std::int64_t cutoff = at < INT64_MIN + kKeepSeconds ? INT64_MIN : at - kKeepSeconds;
  if (auto d = conn_.execute("DELETE FROM delivered_notifications WHERE at < ?1", {cutoff}); !d) {
    return std::unexpected(db_err(d.error()));
  }
  return true;
}

}  // namespace ostravane_localdb
