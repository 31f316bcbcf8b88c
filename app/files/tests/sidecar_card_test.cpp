// A sidecar's card: its title by namespace, the order and labels of its
// rows, the text of each kind of value, and what is shown of a document
// that can't be read.

#include "ostravane_app_files/sidecar_card.hpp"

#include <gtest/gtest.h>

namespace ostravane_app {
namespace {

using Rows = std::vector<SidecarCard::Row>;

// Checks how a sidecar's JSON text becomes label and value pairs through rows(), and how one
// parsed value becomes text through display(). This helper builds objects inside each other to
// probe the depth limit: nested(2) gives {"k":{"k":1}}.
std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(SidecarCard, ListedKeysComeFirstInTheirOrderThenTheRestAscending) {
  // The input order is mixed on purpose: tool comes last in the text and first in the rows.
  // Underscores in keys turn into spaces.
  EXPECT_EQ(
      SidecarCard::rows(R"({"prompt":"p","model":"m","zeta":1,"alpha_beta":null,"tool":"t"})"),
      (Rows{{"tool", "t"}, {"model", "m"}, {"prompt", "p"}, {"alpha beta", "—"}, {"zeta", "1"}}));
  // Here note precedes a_b_c, so it is a listed key; plain ascending order would put it last.
  EXPECT_EQ(
      SidecarCard::rows(R"({"note":"n","seed":7,"negative_prompt":"x","b":1,"a_b_c":2})"),
      (Rows{{"negative prompt", "x"}, {"seed", "7"}, {"note", "n"}, {"a b c", "2"}, {"b", "1"}}));
  EXPECT_EQ(SidecarCard::rows("{}"), Rows{});
}

TEST(SidecarCard, EachKindOfValueHasItsText) {
  struct Case {
    std::string json, text;
  };
  // Nested arrays flatten into one comma-separated line. The largest unsigned 64-bit number must
  // keep its digits, which a double would lose. A null is a dash by itself but stays null inside
  // an object, whose keys print in ascending order.
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"(["x", 2, ["y"]])", "x, 2, y"},
      {"[]", ""},
      {"1", "1"},
      {"1.0", "1"},
      {"-3", "-3"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e300", "1e+300"},
      {"true", "1"},
      {"false", "0"},
      {"null", "—"},
      {R"({"b":[1,{"d":null}],"a":"x","c":{}})",
       "{\n  \"a\" : \"x\",\n  \"b\" : [\n    1,\n    {\n      \"d\" : null\n    }\n  ],\n"
       "  \"c\" : {}\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(SidecarCard::display(nlohmann::json::parse(c.json)), c.text);
  }
}

TEST(SidecarCard, ADocumentThatIsNoObjectOrNestsTooDeepIsOneRawRow) {
  for (const std::string text :
       {std::string(R"(["a"])"), std::string("not json {"), std::string("42"), std::string(""),
        nested(65), std::string(R"({"s":"}}}", "a":[[[[)")}) {
    // The trace is cut because nested(65) is several hundred characters long.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(SidecarCard::rows(text), (Rows{{"", text}}));
  }
  // 64 levels still read; brackets inside strings do not count.
  const auto deep = SidecarCard::rows(nested(64));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].first, "k");
  // The string holds 101 brackets, over the limit if counted. The escaped quote before the last
  // one must not end the string early.
  const std::string quoted = R"({"s":")" + std::string(100, '[') + R"(\"["})";
  EXPECT_EQ(SidecarCard::rows(quoted), (Rows{{"s", std::string(100, '[') + "\"["}}));
}

}  // namespace
}  // namespace ostravane_app
