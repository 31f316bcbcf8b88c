// Settings and how their values read, the account, people and delivered
// notifications.

#include "ostravane_localdb/settings.hpp"

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

TEST(Settings, WriteReplaceDelete) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.setting("never")), std::nullopt);
  ok(db.set_setting("cache_limit", "100"));
  ok(db.set_setting("cache_limit", "200"));
  EXPECT_EQ(ok(db.setting("cache_limit")), "200");
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM settings", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  ok(db.set_setting("cache_limit", std::nullopt));
  EXPECT_EQ(ok(db.setting("cache_limit")), std::nullopt);
  ok(db.set_setting("cache_limit", std::nullopt));  // deleting a missing key is fine
  // Keys and values are data, never statement text.
  ok(db.set_setting("x'); DROP TABLE settings; --", "'"));
  EXPECT_EQ(ok(db.setting("x'); DROP TABLE settings; --")), "'");
}

TEST(Settings, DecimalValuesRead) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"1024 ", std::nullopt},
      {" 1024", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::parse_u64(c.text), c.value) << (c.text ? *c.text : "<absent>");
  }
}

TEST(Settings, FlagsRead) {
  struct Case {
    std::optional<std::string_view> text;
    bool shared;
    bool paused;
  };
  const Case cases[] = {
      {"0", false, false}, {"1", true, true},     {"00", true, false},
      {"off", true, false}, {"", true, false},    {" 1", true, false},
      {"true", true, false}, {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    const char* label = c.text ? c.text->data() : "<absent>";
    EXPECT_EQ(settings::presence_shared(c.text), c.shared) << label;
    EXPECT_EQ(settings::uploads_paused(c.text), c.paused) << label;
  }
  EXPECT_EQ(settings::index_cursor_key("spotlight", "spc_1"), "index.spotlight.spc_1");
}

TEST(Account, AtMostOneRow) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.account()), std::nullopt);
  ok(db.set_account(AccountRow{"usr_1", "https://a", "dev_1"}));
  ok(db.set_account(AccountRow{"usr_2", "https://b", "dev_2"}));
  EXPECT_EQ(ok(db.account()), (AccountRow{"usr_2", "https://b", "dev_2"}));
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM accounts", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  ok(db.set_account(std::nullopt));
  EXPECT_EQ(ok(db.account()), std::nullopt);
}

TEST(People, UpsertAndLookup) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.person("usr_1")), std::nullopt);
  ok(db.put_person("usr_1", "Ann", "ann@example.com"));
  ok(db.put_person("usr_1", "Ann B", "annb@example.com"));
  EXPECT_EQ(ok(db.person("usr_1")), (Person{"Ann B", "annb@example.com"}));
}

TEST(DeliveredNotifications, RecordOnceAndForgetAfterNinetyDays) {
  auto db = ok(LocalDb::open_in_memory());
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = 1'700'000'000;
  EXPECT_TRUE(ok(db.mark_notification_delivered("ntf_old", now - 100 * kDay)));
  EXPECT_TRUE(ok(db.mark_notification_delivered("ntf_recent", now - 10 * kDay)));
  EXPECT_TRUE(ok(db.mark_notification_delivered("ntf_edge", now - 90 * kDay)));

  // A repeat records nothing and removes nothing.
  EXPECT_FALSE(ok(db.mark_notification_delivered("ntf_recent", now)));
  auto ids = [&] {
    return ok(db.connection().query_map("SELECT id || ':' || at FROM delivered_notifications "
                                        "ORDER BY at",
                                        {}, [](const sql::Row& r) { return r.text(0); }));
  };
  EXPECT_EQ(ids().size(), 3u);

  EXPECT_TRUE(ok(db.mark_notification_delivered("ntf_new", now)));
  EXPECT_EQ(ids(), (std::vector<std::string>{
                       "ntf_edge:" + std::to_string(now - 90 * kDay),
                       "ntf_recent:" + std::to_string(now - 10 * kDay),
                       "ntf_new:" + std::to_string(now),
                   }));
  // Times at the bottom of the range do not overflow the cutoff.
  EXPECT_TRUE(ok(db.mark_notification_delivered("ntf_min", INT64_MIN)));
}

}  // namespace
}  // namespace ostravane_localdb
