// Writing records, request bodies and free values, byte for byte.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace {
using namespace json_samples;
using ostravane_types::json::dump;
using ostravane_types::json::to_text;
using ostravane_types::json::to_value;
using Kind = ostravane_types::CoreError::Kind;

const std::string kNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0STV";

TEST(JsonWrite, RecordsInDeclarationOrder) {
  Sample s{18446744073709551615u,      "a\"b", std::nullopt, 7, Color::blue, {{"x", 2}},
           {{"z", 1}, {"a", nullptr}}, -4};
  const std::string text = to_text(s);
  EXPECT_EQ(text,
            R"({"id":18446744073709551615,"name":"a\"b","note":null,"count":7,"color":"blue",)"
            R"("inners":[{"name":"x","n":2}],"extra":{"a":null,"z":1},"tail":-4})");
  // What is written reads back unchanged.
  EXPECT_EQ(ostravane_types::json::read<Sample>(text), s);

  Plan p{"Team", {10, std::nullopt}, 3};
  EXPECT_EQ(to_text(p), R"({"name":"Team","storage":10,"runs":null,"seats":3})");
  EXPECT_EQ(dump(to_value(p)), R"({"name":"Team","runs":null,"seats":3,"storage":10})");

  EXPECT_EQ(to_text(One<Op>{Op::other}), R"({"v":"other"})");
}

TEST(JsonWrite, RequestBodiesAreSortedAndLeaveOutWhatTheirFieldsSay) {
  struct Case {
    Request request;
    std::string body;
  };
  auto node = id::NodeId::from_str(kNode).value();
  const Case cases[] = {
      // Declared z, a, b, c, d, n: sent in ascending key order.  An absent
      // optional is left out or written as null, as its field says.
      {Request{"zz", "aa", true, {"c1"}, node, "nn"},
       R"({"a":"aa","b":true,"c":["c1"],"d":")" + kNode + R"(","n":"nn","z":"zz"})"},
      {Request{"", std::nullopt, false, {}, std::nullopt, std::nullopt}, R"({"n":null,"z":""})"},
      {Request{"z", "", false, {""}, std::nullopt, std::nullopt},
       R"({"a":"","c":[""],"n":null,"z":"z"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(to_value(c.request)), c.body);
  }
  // Keys sort by their bytes: a key that is the prefix of another first,
  // upper case before lower case.
  nlohmann::json o = {{"ab", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}};
  EXPECT_EQ(dump(o), "{\"B\":3,\"a\":2,\"ab\":1,\"\xC3\xA9\":4}");
}

TEST(JsonWrite, NumbersAndDateTimes) {
  struct Case {
    double v;
    std::string text;
  };
  const Case cases[] = {
      {5.0, "5.0"},
      {-5.0, "-5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789.125, "123456789.125"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(One<double>{c.v}), "{\"v\":" + c.text + "}") << c.text;
    // A number written reads back as the same double.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(ostravane_types::json::read<One<double>>(to_text(One<double>{c.v}))->v, c.v);
    }
  }
  EXPECT_EQ(to_text(One<float>{0.1f}), R"({"v":0.1})");
  EXPECT_TRUE(to_value(One<double>{std::nan("")})["v"].is_null());
  EXPECT_EQ(to_text(One<std::int64_t>{INT64_MIN}), R"({"v":-9223372036854775808})");

  // Date-times in UTC with "Z", a fraction only when it is not zero.
  struct Time {
    std::string in;
    std::string out;
  };
  const Time times[] = {
      {"2024-03-05T10:00:00+02:00", "2024-03-05T08:00:00Z"},
      {"2024-03-05T08:00:00.25Z", "2024-03-05T08:00:00.250Z"},
      {"2024-03-05T08:00:00.000250Z", "2024-03-05T08:00:00.000250Z"},
      {"2024-03-05T08:00:00.000000250Z", "2024-03-05T08:00:00.000000250Z"},
  };
  for (const auto& t : times) {
    auto at = DateTime::parse_rfc3339(t.in).value();
    EXPECT_EQ(to_text(One<DateTime>{at}), "{\"v\":\"" + t.out + "\"}");
    EXPECT_EQ(dump(to_value(One<DateTime>{at})), "{\"v\":\"" + t.out + "\"}");
  }
}

TEST(JsonWrite, TextIsEscapedAndNeverThrows) {
  EXPECT_EQ(to_text(One<std::string>{"\"\\/\b\f\n\r\t\x01\x1F\x7F caf\xC3\xA9"}),
            "{\"v\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F caf\xC3\xA9\"}");

  // Bytes that are not UTF-8 make nlohmann's own writer throw; ours writes
  // U+FFFD for each and goes on.
  const std::string bad =
      "a\xFF"
      "b\xC3";
  nlohmann::json value = {{"name", bad}};
  EXPECT_THROW((void)value.dump(), nlohmann::json::type_error);
  std::string out;
  EXPECT_NO_THROW(out = dump(value));
  EXPECT_EQ(out,
            "{\"name\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_text(One<std::string>{bad}),
            "{\"v\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"}");
}

TEST(JsonWrite, TextEnteringTheCoreIsCheckedForUtf8) {
  using ostravane_types::json::check_text;
  using ostravane_types::json::require_utf8;
  EXPECT_TRUE(require_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80", "name").has_value());
  auto refused = require_utf8("caf\xE9", "name");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::InvalidRequest);
  EXPECT_EQ(refused.error().to_string(), "invalid request: json: name is not valid UTF-8");

  // The first field whose text (at any depth) is not UTF-8 is named.
  Sample s{1, "ok", std::nullopt, 0, Color::red, {{"fine", 1}, {"bad\xC0\x80", 2}}, nullptr, {}};
  auto r = check_text(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid request: json: text of `name` is not valid UTF-8");
  s.inners[1].name = "fixed";
  EXPECT_TRUE(check_text(s).has_value());
  s.extra = {{"k", {"\xED\xA0\x80"}}};
  EXPECT_EQ(check_text(s).error().to_string(),
            "invalid request: json: text of `extra` is not valid UTF-8");
}

}  // namespace
