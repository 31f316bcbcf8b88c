// The signed-in account, people seen in member lists, and delivered
// notifications.

#include "ostravane_localdb/account.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::run;
using detail::to_result;
using sql::to_core_error;

// Replaces the whole table, so a successful call leaves one row, or an empty table when `account`
// is none. The delete has to come first: without it a second user's row would be added beside the
// old one.
Result<void> AccountView::set(const std::optional<AccountRow>& account) {
  if (auto d = run(conn_, "DELETE FROM accounts"); !d) return d;
  if (!account) return {};
  return run(conn_, "INSERT INTO accounts (user_id, server_url, device_id) VALUES (?1, ?2, ?3)",
             {account->user_id, account->server_url, account->device_id});
}

// Needs neither a filter nor an order, because `set` empties the table before it inserts. An empty
// table reads as none, not as an error.
Result<std::optional<AccountRow>> AccountView::get() {
  return to_result(conn_.query_first("SELECT user_id, server_url, device_id FROM accounts", {},
                                     [](const sql::Row& row) {
                                       sql::RowReader r(row);
                                       // The reader hands out columns in turn and the braces
                                       // evaluate left to right, so the fields must stay in the
                                       // order of the SELECT list.
                                       AccountRow a{.user_id = r.id<id::UserId>(),
                                                    .server_url = r.text(),
                                                    .device_id = r.id<id::DeviceId>()};
                                       return r.finish(std::move(a));
                                     }));
}

Result<void> AccountView::put_person(std::string_view user_id, std::string_view display_name,
                                     std::string_view email) {
  // Keyed by `user_id`: a person met again has both the name and the email overwritten with the
  // values passed in.
  return run(conn_,
             "INSERT INTO people (user_id, display_name, email) VALUES (?1, ?2, ?3) "
             "ON CONFLICT (user_id) DO UPDATE SET display_name = excluded.display_name, "
             "email = excluded.email",
             {user_id, display_name, email});
}

Result<std::optional<Person>> AccountView::person(std::string_view user_id) {
  return to_result(conn_.query_first("SELECT display_name, email FROM people WHERE user_id = ?1",
                                     {user_id}, [](const sql::Row& row) {
                                       sql::RowReader r(row);
                                       Person p{.display_name = r.text(), .email = r.text()};
                                       return r.finish(std::move(p));
                                     }));
}

Result<bool> AccountView::mark_notification_delivered(std::string_view notification_id,
                                                      std::int64_t at) {
  constexpr std::int64_t kKeepSeconds = 7'776'000;  // 90 days
  // The changed-row count tells new from known: 1 when the id was added, 0 when the insert was
  // ignored, in which case the stored time of the first delivery stays.
  auto added =
      conn_.execute("INSERT OR IGNORE INTO delivered_notifications (id, at) VALUES (?1, ?2)",
                    {notification_id, at});
  if (!added) return std::unexpected(to_core_error(added.error()));
  if (*added != 1) return false;
  // Saturate rather than overflow for times near the bottom of the range.
  std::int64_t cutoff = at < INT64_MIN + kKeepSeconds ? INT64_MIN : at - kKeepSeconds;
  // Runs only after a new id was added. With `at` = 10,000,000 the cutoff is 2,224,000: a row at
  // 2,223,999 goes, one at exactly 2,224,000 stays. An id removed here counts as new if it comes
  // again.
  if (auto d = run(conn_, "DELETE FROM delivered_notifications WHERE at < ?1", {cutoff}); !d) {
    return std::unexpected(d.error());
  }
  return true;
}

}  // namespace ostravane_localdb
