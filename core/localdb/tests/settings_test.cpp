// Settings and how their values read.

#include "ostravane_localdb/settings.hpp"

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

TEST(Settings, WriteReplaceDelete) {
  auto db = ok(LocalDb::open_in_memory());
  EXPECT_EQ(ok(db.settings().get("never")), std::nullopt);
  ok(db.settings().set("cache_limit", "100"));
  // The second write to a key replaces the first, so the read gives "200" and the table still
  // holds one row.
  ok(db.settings().set("cache_limit", "200"));
  EXPECT_EQ(ok(db.settings().get("cache_limit")), "200");
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM settings", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  // An absent value deletes the key, and a later read then answers as it does for a key that was
  // never set.
  ok(db.settings().set("cache_limit", std::nullopt));
  EXPECT_EQ(ok(db.settings().get("cache_limit")), std::nullopt);
  ok(db.settings().set("cache_limit", std::nullopt));  // deleting a missing key is fine
  // Keys and values are data, never statement text.
  ok(db.settings().set("x'); DROP TABLE settings; --", "'"));
  EXPECT_EQ(ok(db.settings().get("x'); DROP TABLE settings; --")), "'");
}

TEST(Settings, DecimalValuesRead) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> value;
  };
  // One leading plus and leading zeros are accepted, so "007" reads as 7. 18446744073709551615 is
  // the largest unsigned 64-bit value, and one more reads as absent instead of wrapping to 0. A
  // minus sign, spaces, a plus without digits, exponents and hex are refused too.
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
  // The two flags fall back in opposite ways: sharing is off for exactly "0", and pausing is on
  // for exactly "1". Other text and an absent value take the fallback, so "00" reads as shared and
  // not paused.
  const Case cases[] = {
      {"0", false, false}, {"1", true, true},   {"00", true, false},   {"off", true, false},
      {"", true, false},   {" 1", true, false}, {"true", true, false}, {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // data() can serve as a C string here because the texts in the table are null-terminated
    // literals.
    const char* label = c.text ? c.text->data() : "<absent>";
    EXPECT_EQ(settings::presence_shared(c.text), c.shared) << label;
    EXPECT_EQ(settings::uploads_paused(c.text), c.paused) << label;
  }
  EXPECT_EQ(settings::index_cursor_key("spotlight", "spc_1"), "index.spotlight.spc_1");
}

}  // namespace
}  // namespace ostravane_localdb
