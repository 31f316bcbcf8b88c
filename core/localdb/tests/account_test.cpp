// The account, people and delivered notifications.

#include "ostravane_localdb/account.hpp"

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

// Ids as stored, without a shape check.
AccountRow account(char n, std::string url) {
  // A call with '1' gives the ids usr_1 and dev_1, so two rows built with different digits differ
  // in every id.
  return AccountRow{id::UserId::from_stored(std::string("usr_") + n), std::move(url),
                    id::DeviceId::from_stored(std::string("dev_") + n)};
}

TEST(Account, AtMostOneRow) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.account().get()), std::nullopt);
  ok(db.account().set(account('1', "https://a")));
  // The second account has another user id, so it does not collide with the first one on a key:
  // setting it has to take the old row out. The count below is what proves it, since get() alone
  // could return one of two rows.
  ok(db.account().set(account('2', "https://b")));
  EXPECT_EQ(ok(db.account().get()), account('2', "https://b"));
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM accounts", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  ok(db.account().set(std::nullopt));
  EXPECT_EQ(ok(db.account().get()), std::nullopt);
}

TEST(People, UpsertAndLookup) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.account().person("usr_1")), std::nullopt);
  ok(db.account().put_person("usr_1", "Ann", "ann@example.com"));
  // The same id again has to replace the name and the email together.
  ok(db.account().put_person("usr_1", "Ann B", "annb@example.com"));
  EXPECT_EQ(ok(db.account().person("usr_1")), (Person{"Ann B", "annb@example.com"}));
}

TEST(DeliveredNotifications, RecordOnceAndForgetAfterNinetyDays) {
  auto db = ok(LocalDb::open_in_memory());
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = 1'700'000'000;
  EXPECT_TRUE(ok(db.account().mark_notification_delivered("ntf_old", now - 100 * kDay)));
  // The 90 days count back from the time passed in, not from the clock. Marking this one at day
  // -10 puts the cutoff at day -100, exactly where ntf_old sits, so it stays and three rows are
  // found below.
  EXPECT_TRUE(ok(db.account().mark_notification_delivered("ntf_recent", now - 10 * kDay)));
  EXPECT_TRUE(ok(db.account().mark_notification_delivered("ntf_edge", now - 90 * kDay)));

  // A repeat records nothing and removes nothing.
  EXPECT_FALSE(ok(db.account().mark_notification_delivered("ntf_recent", now)));
  auto ids = [&] {
    return ok(
        db.connection().query_map("SELECT id || ':' || at FROM delivered_notifications "
                                  "ORDER BY at",
                                  {}, [](const sql::Row& r) { return r.text(0); }));
  };
  EXPECT_EQ(ids().size(), 3u);

  EXPECT_TRUE(ok(db.account().mark_notification_delivered("ntf_new", now)));
  // With now as the time the cutoff is day -90: ntf_old at day -100 goes, ntf_edge exactly on the
  // cutoff stays, and ntf_recent still has its first time although it was marked again with now.
  EXPECT_EQ(ids(), (std::vector<std::string>{
                       "ntf_edge:" + std::to_string(now - 90 * kDay),
                       "ntf_recent:" + std::to_string(now - 10 * kDay),
                       "ntf_new:" + std::to_string(now),
                   }));
  // Times at the bottom of the range do not overflow the cutoff.
  EXPECT_TRUE(ok(db.account().mark_notification_delivered("ntf_min", INT64_MIN)));
}

}  // namespace
}  // namespace ostravane_localdb
