// TokenPair, StoredTokens and the token text.
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/session.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::StoredTokens;
using model::TokenPair;
using model::User;
using model::UserKind;

// Kept as text so it can be spliced into raw JSON; pair_json parses it first, as otherwise user
// would become a string and not an object.
const std::string kUserJson =
    R"({"id":")" + kUser + R"(","email":"ann@example.com","display_name":"Ann","kind":"human"})";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Has every field but space_id, which is optional; cases add it through extra.
std::string pair_json(const nlohmann::json& extra = nlohmann::json::object(),
                      std::initializer_list<std::string> drop = {}) {
  return with({{"access_token", "at-123"},
               {"refresh_token", "rt-456"},
               {"expires_in", 3600},
               {"user", nlohmann::json::parse(kUserJson)},
               {"device_id", kDevice}},
              extra, drop);
}

// Built by the JSON reader itself, so comparing with it shows that a nested user reads like one on
// its own, not that its fields are right.
User ann() { return json::read<User>(kUserJson).value(); }

TEST(TokenPairJson, Reads) {
  struct Case {
    std::string text;
    std::uint64_t expires_in;
    std::optional<std::string> space;
  };
  // Left without its closing bracket so that cases can end the array after five values or add a
  // sixth.
  const std::string arr = R"(["at-123","rt-456",3600,)" + kUserJson + R"(,")" + kDevice + R"(")";
  // A space that is absent, null or left off the array reads as nullopt. token_type is an unknown
  // key and is skipped. The last case ends in a space and a newline, which may follow the value.
  const Case cases[] = {
      {pair_json(), 3600, std::nullopt},
      {pair_json({{"space_id", nullptr}}), 3600, std::nullopt},
      {pair_json({{"space_id", kSpace}, {"token_type", "Bearer"}}), 3600, kSpace},
      {pair_json({{"expires_in", 0}}), 0, std::nullopt},
      {pair_json({{"expires_in", kU64Max}}), kU64Max, std::nullopt},
      {arr + "]", 3600, std::nullopt},  // five values: no space
      {arr + ",null]", 3600, std::nullopt},
      {arr + R"(,")" + kSpace + R"("] )" + "\n", 3600, kSpace},
  };
  for (const auto& c : cases) {
    auto p = json::read<TokenPair>(c.text);
    ASSERT_TRUE(p.has_value()) << c.text << ": " << p.error();
    EXPECT_EQ(p->access_token, "at-123");
    EXPECT_EQ(p->refresh_token, "rt-456");
    EXPECT_EQ(p->expires_in, c.expires_in) << c.text;
    EXPECT_EQ(p->user, ann());
    EXPECT_EQ(p->device_id.str(), kDevice);
    EXPECT_EQ(p->space_id ? std::optional(p->space_id->str()) : std::nullopt, c.space) << c.text;
  }
}

TEST(TokenPairJson, Refuses) {
  // A bad value wins over missing fields: the object with only 1e3 lacks the required tokens, yet
  // the number is what gets reported. The array of four stops before device_id, at index 4, and
  // the message still says 6 elements because it counts the optional space_id.
  const Case cases[] = {
      {pair_json({}, {"device_id"}), "missing field `device_id`"},
      {pair_json({}, {"user", "refresh_token"}), "missing field `refresh_token`"},
      {pair_json({{"expires_in", -1}}), "invalid value: integer `-1`, expected u64"},
      {pair_json({{"expires_in", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {R"({"expires_in":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {pair_json({{"expires_in", nullptr}}), "invalid type: null, expected u64"},
      {pair_json({{"access_token", nullptr}}), "invalid type: null, expected a string"},
      {pair_json(
           {{"user", {{"id", kUser}, {"email", "e"}, {"display_name", "d"}, {"kind", "bot"}}}}),
       "unknown variant `bot`, expected `human` or `agent`"},
      {pair_json({{"device_id", kUser}}), "invalid dev_ id: \"" + kUser + "\""},
      {pair_json({{"space_id", kDevice}}), "invalid spc_ id: \"" + kDevice + "\""},
      {pair_json() + pair_json(), "trailing characters"},
      {R"(["at","rt",1,)" + kUserJson + "]",
       "invalid length 4, expected struct TokenPair with 6 elements"},
      {"[]", "invalid length 0, expected struct TokenPair with 6 elements"},
      {"null", "invalid type: null, expected struct TokenPair"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<TokenPair>(c.text), c.expect) << c.text;
}

TEST(StoredTokens, FromPairSaturatesTheExpiry) {
  TokenPair pair{"at",
                 "rt",
                 0,
                 ann(),
                 id::DeviceId::from_str(kDevice).value(),
                 id::SpaceId::from_str(kSpace).value()};
  struct Case {
    std::int64_t now;  // seconds since 1970
    std::uint64_t expires_in;
    std::int64_t expires_at;
  };
  // The expiry is now plus expires_in, capped at the largest i64. With 2 and kMax - 3 the sum is
  // kMax - 1 and stays as it is; with 1 and kMax - 1 it lands on kMax exactly; with 1 and kMax it
  // would be one past and is held. Adding kU64Max to 1'700'000'000 would wrap even in u64, to
  // 1'699'999'999, so a plain sum checked afterwards would look valid.
  const Case cases[] = {
      {1'700'000'000, 3600, 1'700'003'600},
      {1'700'000'000, 0, 1'700'000'000},
      {-5, 10, 10},  // a clock before 1970 counts as 0
      {0, static_cast<std::uint64_t>(kMax), kMax},
      {1, static_cast<std::uint64_t>(kMax) - 1, kMax},
      {2, static_cast<std::uint64_t>(kMax) - 3, kMax - 1},
      {1, static_cast<std::uint64_t>(kMax), kMax},
      {1'700'000'000, kU64Max, kMax},
      {kMax, 1, kMax},
      {kMax, kU64Max, kMax},
  };
  for (const auto& c : cases) {
    pair.expires_in = c.expires_in;
    // The nanoseconds are one short of a full second and must be dropped: with expires_in 0 the
    // expiry is still 1'700'000'000.
    const StoredTokens t = StoredTokens::from_pair(pair, DateTime::from_unix(c.now, 999'999'999));
    EXPECT_EQ(t.access_expires_at, c.expires_at) << c.now << " + " << c.expires_in;
    EXPECT_EQ(t.access_token, "at");
    EXPECT_EQ(t.refresh_token, "rt");
    EXPECT_EQ(t.user, pair.user);
    EXPECT_EQ(t.device_id, pair.device_id);
  }
}

TEST(StoredTokens, TheTokenTextByteForByte) {
  StoredTokens t{"a\"b\\c\b\t\n\f\r\x01\x1f\x7f/é€😀", "r t", -5,
                 User{id::UserId::from_str(kUser).value(), "a@b.c", "Zoë", UserKind::agent},
                 id::DeviceId::from_str(kDevice).value()};
  const std::string text = json::to_text(t);
  // The expected text leaves the raw literal for the 0x7f byte, since escapes have no meaning
  // inside one. The keys must come in exactly this order.
  EXPECT_EQ(text, R"({"access_token":"a\"b\\c\b\t\n\f\r\u0001\u001f)"
                  "\x7f/é€😀"
                  R"(","refresh_token":"r t","access_expires_at":-5,"user":{"id":")" +
                      kUser +
                      R"(","email":"a@b.c","display_name":"Zoë","kind":"agent"},"device_id":")" +
                      kDevice + R"("})");
  EXPECT_EQ(json::read<StoredTokens>(text), t);

  t.access_expires_at = kMax;
  t.user.kind = UserKind::human;
  // The key in front and the comma behind make sure the whole number is matched, with no digit
  // lost or added.
  EXPECT_NE(json::to_text(t).find(",\"access_expires_at\":9223372036854775807,"),
            std::string::npos);
  EXPECT_EQ(json::read<StoredTokens>(json::to_text(t)), t);
  // The smallest i64 has no positive counterpart, so a reader that parsed the digits as i64 and
  // then negated them would overflow.
  t.access_expires_at = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(json::read<StoredTokens>(json::to_text(t)), t);
}

TEST(StoredTokens, ReadsTheTextInAnyLayout) {
  const StoredTokens want{"at", "rt", 1700000000, ann(), id::DeviceId::from_str(kDevice).value()};
  const std::string body =
      R"("access_token":"at","refresh_token":"rt","access_expires_at":1700000000,"user":)" +
      kUserJson + R"(,"device_id":")" + kDevice + R"(")";
  // device_id is the last field, so cutting at its comma leaves the body of a well-formed object.
  const std::string without_device = body.substr(0, body.find(",\"device_id\""));
  // Space, tab, CR and LF may surround the value; form feed is not JSON whitespace and counts as
  // trailing text. 1e9 is refused for its exponent, and 9223372036854775808 is one past the
  // largest i64.
  const Case cases[] = {
      {"{" + body + "}", "OK"},
      {"{" + body + "}\n", "OK"},
      {" \t{\r\n" + body + ", \"extra\" : [1, {\"x\": null}] }  ", "OK"},
      {R"({"device_id":")" + kDevice + R"(","user":)" + kUserJson +
           R"(,"access_expires_at":1700000000,"refresh_token":"rt","access_token":"at"})",
       "OK"},
      {R"(["at","rt",1700000000,)" + kUserJson + R"(,")" + kDevice + R"("])", "OK"},
      {"{" + body + "}x", "trailing characters"},
      {"{" + body + "}\f", "trailing characters"},
      {"{" + without_device + "}", "missing field `device_id`"},
      {R"({"access_token":"at","access_expires_at":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"access_token":"at","access_expires_at":1e9})",
       "invalid type: floating point `1000000000.0`, expected i64"},
      {R"({"access_token":"at","access_expires_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["at","rt",1,)" + kUserJson + "]",
       "invalid length 4, expected struct StoredTokens with 5 elements"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<StoredTokens>(c.text), c.expect) << c.text;
    if (c.expect == "OK") {
      EXPECT_EQ(json::read<StoredTokens>(c.text), want) << c.text;
    }
  }
  // Cuts around the expiry's ten digits, hence the 10 below. The first match is the right one,
  // because the expiry comes before user and device_id in body.
  const std::string before_expiry = body.substr(0, body.find("1700000000"));
  const std::string after_expiry = body.substr(body.find("1700000000") + 10);
  auto negative = json::read<StoredTokens>("{" + before_expiry + "-5" + after_expiry + "}");
  ASSERT_TRUE(negative.has_value()) << negative.error();
  EXPECT_EQ(negative->access_expires_at, -5);
}

TEST(SessionSecrets, DebugFormsLeaveTheTokensOut) {
  // Both tokens contain SECRET, so one search finds either.
  const TokenPair pair{
      "SECRET-ACCESS", "SECRET-REFRESH", 60, ann(), id::DeviceId::from_str(kDevice).value(),
      std::nullopt};
  const StoredTokens stored = StoredTokens::from_pair(pair, DateTime::from_unix(100));
  std::ostringstream a, b;
  a << pair;
  b << stored;
  // Checks gtest's printer as well as operator<<, because a failed EXPECT_EQ on these types prints
  // them through it into the test log.
  for (const std::string& shown :
       {a.str(), b.str(), testing::PrintToString(pair), testing::PrintToString(stored)}) {
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<redacted>"), std::string::npos) << shown;
    EXPECT_NE(shown.find(kUser), std::string::npos) << shown;
    EXPECT_NE(shown.find(kDevice), std::string::npos) << shown;
  }
  EXPECT_NE(a.str().find("expires_in: 60"), std::string::npos) << a.str();
  // The pair was stored at 100 seconds with 60 to live, so the expiry is 160.
  EXPECT_NE(b.str().find("access_expires_at: 160"), std::string::npos) << b.str();
}

}  // namespace
