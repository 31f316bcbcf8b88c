// Internally tagged unions: the tag anywhere in the object, the array form,
// the nesting budget, held values and writing.
#include <variant>

#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace tu {
using namespace ostravane_types;

// A message whose active alternative is named in JSON by a tag. Equality is defaulted at both
// levels, so two messages are equal when their variants hold the same alternative with equal
// fields, and the tests can compare whole messages with EXPECT_EQ.
struct Msg {
  // Every presence class an alternative's field can have.
  struct Move {
    std::string from;
    // An object may leave `to` out, but the array form needs its slot, if only as null:
    // `["move","a"]` fails with length 1, while `["move","a","b"]` reads and leaves the defaulted
    // `n` at 0.
    std::optional<std::string> to;
    std::uint32_t n = 0;
    bool operator==(const Move&) const = default;
  };
  // Has no fields, so two Stops are equal whatever text they came from, and every key beside the
  // tag counts as unknown.
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Say {
    json_samples::Color color = json_samples::Color::red;
    std::vector<json_samples::Inner> lines;
    // Takes any JSON value. A default-constructed nlohmann::json is null, which is what a message
    // without this key ends up with.
    nlohmann::json extra;
    bool operator==(const Say&) const = default;
  };
  std::variant<Move, Stop, Say> msg;
  bool operator==(const Msg&) const = default;
};

// The unnamed pointer is not read; its type alone picks the overload. Field order matters here: it
// gives the slots of the array form after the tag, and the order in which to_text writes the keys.
constexpr auto json_record(const Msg::Move*) {
  using namespace json;
  return record<Msg::Move>("Move", field<&Msg::Move::from>("from"),
                           field<&Msg::Move::to>("to", optional),
                           field<&Msg::Move::n>("n", defaulted));
}
constexpr auto json_record(const Msg::Stop*) { return json::record<Msg::Stop>("Stop"); }
constexpr auto json_record(const Msg::Say*) {
  using namespace json;
  return record<Msg::Say>("Say", field<&Msg::Say::color>("color"), field<&Msg::Say::lines>("lines"),
                          field<&Msg::Say::extra>("extra", defaulted));
}
// The tag names pair by position with the alternatives of Msg::msg, so "move" is Move, "stop" is
// Stop and "say" is Say. Reordering the variant without this list would make tags select the wrong
// type. The name "Msg" shows up in error messages.
constexpr auto json_tagged(const Msg*) {
  return json::tagged<&Msg::msg>("Msg", "kind", {"move", "stop", "say"});
}

}  // namespace tu

namespace {
using namespace ostravane_types;
using json_samples::read_outcome;
using json_samples::value_outcome;
using tu::Msg;

// Gives n copies of s joined together, and an empty string for n = 0. With "[" and "]" and the
// same n it builds n nested arrays.
std::string tagged_repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An input and the exact outcome expected for it, error position included.
struct Case {
  std::string text;
  std::string expect;
};

// Only a `kind` key of the union's own object is the tag: the one inside `zz` names "stop", yet
// the message still reads as Move. All five spellings must give the same value.
TEST(JsonTagged, TheTagMayStandAnywhere) {
  const Msg move{Msg::Move{"a", "b", 3}};
  for (const std::string text : {
           R"({"kind":"move","from":"a","to":"b","n":3})",
           R"({"from":"a","kind":"move","to":"b","n":3})",
           R"({"from":"a","to":"b","n":3,"kind":"move"})",
           R"({"zz":{"kind":"stop"},"from":"a","to":"b","n":3,"kind":"move","more":[1,{}]})",
           R"( ["move","a","b",3] )",
       }) {
    auto m = json::read<Msg>(text);
    // ASSERT leaves the test on failure, so the dereference below is not reached without a value.
    ASSERT_TRUE(m.has_value()) << text << ": " << m.error();
    EXPECT_EQ(*m, move) << text;
  }
  // Defaults and optional fields of the alternative; a key written with an
  // escape matches.
  EXPECT_EQ(json::read<Msg>(R"({"from":"a","\u006bind":"move"})").value(),
            (Msg{Msg::Move{"a", std::nullopt, 0}}));
  // Stop knows neither `from` nor `n`, so both are skipped as unknown keys; -1 would be refused if
  // `n` were read as Move's u32.
  EXPECT_EQ(json::read<Msg>(R"({"kind":"stop","from":"x","n":-1})").value(), (Msg{Msg::Stop{}}));
  EXPECT_EQ(json::read<Msg>(R"(["stop"])").value(), (Msg{Msg::Stop{}}));
  // `lines` and `color` come before the tag, so they must be kept until the alternative is known.
  // The two lines use the object and the array form of the same record.
  auto say =
      json::read<Msg>(R"({"lines":[{"name":"l","n":1},["m",2]],"color":"blue","kind":"say"})");
  ASSERT_TRUE(say.has_value()) << say.error();
  EXPECT_EQ(std::get<Msg::Say>(say->msg).lines,
            (std::vector<json_samples::Inner>{{"l", 1}, {"m", 2}}));
  EXPECT_EQ(std::get<Msg::Say>(say->msg).extra, nullptr);
}

// The columns show when a check runs. An unknown tag is reported at once:
// `{"kind":"Move","from":"a"}` stops at column 14, the tag's closing quote. A repeated `kind` is
// reported at its key, column 32, but a repeated `from` at the closing brace, column 37. In the
// array form, lengths count the elements after the tag, so `["move","a"]` has length 1.
TEST(JsonTagged, Refuses) {
  const std::string kinds = "expected one of `move`, `stop`, `say`";
  const Case cases[] = {
      // The tag.
      {R"({"from":"a"})", "missing field `kind` at line 1 column 12"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"([])", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"move","from":"a","kind":"move"})", "duplicate field `kind` at line 1 column 32"},
      {R"({"kind":"jump"})", "unknown variant `jump`, " + kinds + " at line 1 column 14"},
      {R"({"kind":"Move","from":"a"})",
       "unknown variant `Move`, " + kinds + " at line 1 column 14"},
      {R"(["jump"])", "unknown variant `jump`, " + kinds + " at line 1 column 7"},
      {R"({"kind":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"kind":{"move":null}})",
       "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      // The alternative's fields, checked when the object has ended.
      {R"({"kind":"move"})", "missing field `from` at line 1 column 15"},
      {R"({"to":"b","kind":"move"})", "missing field `from` at line 1 column 24"},
      {R"({"kind":"move","from":"a","from":"b"})", "duplicate field `from` at line 1 column 37"},
      {R"({"kind":"move","from":"a","n":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 33"},
      {R"({"kind":"move","from":"a","n":null})",
       "invalid type: null, expected u32 at line 1 column 35"},
      {R"({"kind":"say","color":"pink","lines":[]})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 40"},
      // Held values must be well-formed where they stand.
      {R"({"zz":[1,],"kind":"stop"})", "trailing comma at line 1 column 10"},
      {R"({"zz":tru,"kind":"stop"})", "expected ident at line 1 column 10"},
      // The array form.
      {R"(["move","a"])",
       "invalid length 1, expected struct variant Msg::Move with 3 elements at line 1 column 12"},
      {R"(["move"])",
       "invalid length 0, expected struct variant Msg::Move with 3 elements at line 1 column 8"},
      {R"(["move","a",null,1,2])",
       "invalid length 4, expected 3 elements in sequence at line 1 column 21"},
      {R"(["stop",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"(["say","red",[],null,2])",
       "invalid length 4, expected 3 elements in sequence at line 1 column 23"},
      {R"(["move",1,null])", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"(["move","a",null,1,])", "trailing comma at line 1 column 20"},
      // What is not an object or an array.
      {R"("move")",
       "invalid type: string \"move\", expected internally tagged enum Msg at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Msg at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum Msg at line 1 column 4"},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum Msg at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // Only whitespace may follow.
      {R"({"kind":"stop"} {"kind":"stop"})", "trailing characters at line 1 column 17"},
      {R"({"kind":"stop"}])", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Msg>(c.text), c.expect) << c.text;
  EXPECT_EQ(read_outcome<Msg>(" {\"kind\":\"stop\"} \r\n\t"), "OK");
}

// The budget is 127 open levels, and opening the 128th fails. In the `zz` case 20 characters come
// before the arrays and the object is level 1, so the 127th bracket is level 128, at column 20 +
// 127 = 147. The array form has 16 characters in front, hence column 143.
TEST(JsonTagged, NestingBudget) {
  // Counted from the union's own object; held values count while they are
  // held, wherever the tag stands, and so do unknown keys.
  auto say = [](std::size_t levels, bool tag_first) {
    const std::string deep = tagged_repeat("[", levels - 1) + tagged_repeat("]", levels - 1);
    const std::string fields = R"("color":"red","lines":[],"extra":)" + deep;
    return tag_first ? R"({"kind":"say",)" + fields + "}" : "{" + fields + R"(,"kind":"say"})";
  };
  for (bool tag_first : {true, false}) {
    EXPECT_EQ(read_outcome<Msg>(say(127, tag_first)), "OK") << tag_first;
    // The first 24 characters are exactly "recursion limit exceeded". The column is cut off
    // because it differs with the place of the tag.
    EXPECT_EQ(read_outcome<Msg>(say(128, tag_first)).substr(0, 24), "recursion limit exceeded")
        << tag_first;
  }
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"stop","zz":)" + tagged_repeat("[", 126) +
                              tagged_repeat("]", 126) + "}"),
            "OK");
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"stop","zz":)" + tagged_repeat("[", 127) +
                              tagged_repeat("]", 127) + "}"),
            "recursion limit exceeded at line 1 column 147");
  // In the array form and within a list of unions alike.
  EXPECT_EQ(read_outcome<Msg>(R"(["say","red",[],)" + tagged_repeat("[", 126) +
                              tagged_repeat("]", 126) + "]"),
            "OK");
  EXPECT_EQ(read_outcome<Msg>(R"(["say","red",[],)" + tagged_repeat("[", 127) +
                              tagged_repeat("]", 127) + "]"),
            "recursion limit exceeded at line 1 column 143");
  // The outer list takes one level, so the deepest message that still fits drops from 127 to 126.
  EXPECT_EQ(read_outcome<std::vector<Msg>>("[" + say(126, false) + "]"), "OK");
  EXPECT_EQ(read_outcome<std::vector<Msg>>("[" + say(127, false) + "]").substr(0, 24),
            "recursion limit exceeded");

  // A parsed value is held to the same budget, counted the same way.
  const std::pair<std::string, std::string> same[] = {
      {say(127, true), "OK"},
      {say(128, true), "recursion limit exceeded"},
      {R"({"kind":"stop","zz":)" + tagged_repeat("[", 126) + tagged_repeat("]", 126) + "}", "OK"},
      {R"({"kind":"stop","zz":)" + tagged_repeat("[", 127) + tagged_repeat("]", 127) + "}",
       "recursion limit exceeded"},
      {R"(["say","red",[],)" + tagged_repeat("[", 126) + tagged_repeat("]", 126) + "]", "OK"},
      {R"(["say","red",[],)" + tagged_repeat("[", 127) + tagged_repeat("]", 127) + "]",
       "recursion limit exceeded"},
      {R"(["stop",)" + tagged_repeat("[", 127) + tagged_repeat("]", 127) + "]",
       "recursion limit exceeded"},
  };
  // These errors carry no line or column, as a parsed value has no text position. In the
  // `["stop",...]` case the depth error must win over the length error that an extra element would
  // otherwise give.
  for (const auto& [text, expect] : same) {
    EXPECT_EQ(value_outcome<Msg>(nlohmann::json::parse(text)), expect) << text;
  }
  EXPECT_EQ(value_outcome<std::vector<Msg>>(nlohmann::json::parse("[" + say(126, false) + "]")),
            "OK");
  EXPECT_EQ(value_outcome<std::vector<Msg>>(nlohmann::json::parse("[" + say(127, false) + "]")),
            "recursion limit exceeded");
  // Far past it, in a held value the alternative reads and in one it does not.
  // (Built level by level and moved, never copied.)
  nlohmann::json deep = nullptr;
  // Each round wraps the previous value in one more array, giving 100,000 levels around a null.
  for (int i = 0; i < 100'000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  for (const char* key : {"extra", "zz"}) {
    nlohmann::json msg = {{"kind", "say"}, {"color", "red"}, {"lines", nlohmann::json::array()}};
    msg[key] = std::move(deep);
    EXPECT_EQ(value_outcome<Msg>(msg), "recursion limit exceeded") << key;
    // Takes the deep value back out of the message so that the second key can use it again.
    deep = std::move(msg[key]);
  }
}

// Inside a union an enum's unit content may be `{}` as well as null, but neither `{"x":1}` nor
// `[]`. Read directly, the same `{"blue":{}}` is refused, as the last checks show.
TEST(JsonTagged, HeldValues) {
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"say","color":{"blue":{}},"lines":[]})"), "OK");
  EXPECT_EQ(read_outcome<Msg>(R"({"color":{"blue":null},"lines":[],"kind":"say"})"), "OK");
  EXPECT_EQ(read_outcome<Msg>(R"(["say",{"green":{ }},[]])"), "OK");
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"say","color":{"blue":{"x":1}},"lines":[]})"),
            "invalid type: map, expected unit at line 1 column 50");
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"say","color":{"blue":[]},"lines":[]})"),
            "invalid type: sequence, expected unit at line 1 column 45");
  // A held record's array form with elements left over is too long rather
  // than followed by trailing characters.
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"say","color":"red","lines":[["a",1,2,[3]]]})"),
            "invalid length 4, expected 2 elements in sequence at line 1 column 52");
  EXPECT_EQ(read_outcome<Msg>(R"({"kind":"say","color":"red","lines":[["a",1,]]})"),
            "trailing comma at line 1 column 45");
  // Outside a union nothing changes.
  EXPECT_EQ(read_outcome<json_samples::Inner>(R"(["a",1,2])"),
            "trailing characters at line 1 column 8");
  EXPECT_EQ(read_outcome<json_samples::Color>(R"({"blue":{}})"),
            "invalid type: map, expected unit at line 1 column 8");
  EXPECT_EQ(read_outcome<json_samples::One<json_samples::Color>>(R"({"v":{"blue":{}}})"),
            "invalid type: map, expected unit at line 1 column 13");
  EXPECT_EQ(value_outcome<json_samples::Color>(nlohmann::json{{"blue", nlohmann::json::object()}}),
            "invalid type: map, expected unit");
}

// The same rules applied to a value that is already parsed: the tag need not come first, defaults
// apply, and messages match those for text without the position.
TEST(JsonTagged, FromParsedValues) {
  auto m = json::read_value<Msg>(nlohmann::json{{"from", "a"}, {"n", 2}, {"kind", "move"}});
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, (Msg{Msg::Move{"a", std::nullopt, 2}}));
  EXPECT_EQ(json::read_value<Msg>(nlohmann::json::array({"move", "a", "b"})).value(),
            (Msg{Msg::Move{"a", "b", 0}}));
  // The `{}` allowed as unit content in a held enum is accepted here too.
  EXPECT_EQ(json::read_value<Msg>(
                nlohmann::json::parse(R"({"kind":"say","color":{"red":{}},"lines":[]})"))
                .value(),
            (Msg{Msg::Say{json_samples::Color::red, {}, nullptr}}));
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "missing field `kind`"},
      {nlohmann::json::array(), "missing field `kind`"},
      {nlohmann::json{{"kind", 2}}, "invalid type: integer `2`, expected variant identifier"},
      {nlohmann::json{{"kind", "jump"}},
       "unknown variant `jump`, expected one of `move`, `stop`, `say`"},
      {nlohmann::json{{"kind", "move"}}, "missing field `from`"},
      {nlohmann::json::array({"move", "a"}),
       "invalid length 1, expected struct variant Msg::Move with 3 elements"},
      {nlohmann::json::array({"stop", 1}), "invalid length 1, expected 0 elements in sequence"},
      {nlohmann::json("stop"),
       "invalid type: string \"stop\", expected internally tagged enum Msg"},
  };
  for (const auto& [v, expect] : cases) EXPECT_EQ(value_outcome<Msg>(v), expect) << v.dump();
}

// Both writers give an empty optional as null instead of dropping the key. In the value form the
// tag is sorted like any other key, so `kind` lands between `from` and `n`. `extra` comes out as
// a, b in both forms because nlohmann::json keeps object keys sorted.
TEST(JsonTagged, WritesTheTagFirst) {
  struct WriteCase {
    Msg msg;
    std::string text;   // json::to_text: tag, then declaration order
    std::string value;  // json::dump(json::to_value): keys sorted
  };
  const WriteCase cases[] = {
      {Msg{Msg::Stop{}}, R"({"kind":"stop"})", R"({"kind":"stop"})"},
      {Msg{Msg::Move{"a", std::nullopt, 7}}, R"({"kind":"move","from":"a","to":null,"n":7})",
       R"({"from":"a","kind":"move","n":7,"to":null})"},
      {Msg{Msg::Say{json_samples::Color::green, {{"x\"y", 1}}, {{"b", 1}, {"a", 2}}}},
       R"({"kind":"say","color":"green","lines":[{"name":"x\"y","n":1}],"extra":{"a":2,"b":1}})",
       R"({"color":"green","extra":{"a":2,"b":1},"kind":"say","lines":[{"n":1,"name":"x\"y"}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.msg), c.text);
    EXPECT_EQ(json::dump(json::to_value(c.msg)), c.value);
    // Reading the written text back must give the same message, which covers the null `to` and the
    // escaped quote in `name`.
    EXPECT_EQ(json::read<Msg>(c.text), c.msg) << c.text;
  }
  // The byte 0xFF occurs in no valid UTF-8 text. It sits in a record inside `lines`, and the error
  // names the inner field `name`, not the list.
  Msg bad{Msg::Say{json_samples::Color::red, {{"\xFF", 1}}, nullptr}};
  EXPECT_EQ(json::check_text(bad).error().to_string(),
            "invalid request: json: text of `name` is not valid UTF-8");
}

}  // namespace
