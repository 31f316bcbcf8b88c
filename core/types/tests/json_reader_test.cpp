// The reading rules of the JSON layer, each with its exact error text.
#include <gtest/gtest.h>

#include "json_test_records.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/realtime.hpp"

namespace {
using namespace json_samples;
using ostravane_types::json::parse;
using ostravane_types::json::read;
using ostravane_types::json::read_value;

// Turns a free-form parse into one string, "OK" or the full error text with line and column, so a
// single comparison checks message and position together.
std::string parse_outcome(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("OK") : r.error().to_string();
}

// n copies of s, or an empty string for n = 0. Reserving first avoids repeated growth for the long
// runs used below.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonRead, OnlyWhitespaceMayFollowTheValue) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
      {"{\"v\":1}", "OK"},
      {" \t\r\n{\"v\":1} \t\r\n", "OK"},
      {"{\"v\":1} x", "trailing characters at line 1 column 9"},
      {"{\"v\":1}{}", "trailing characters at line 1 column 8"},
      {"{\"v\":1}}", "trailing characters at line 1 column 8"},
      {std::string("{\"v\":1}\0", 8), "trailing characters at line 1 column 8"},
      {"{\"v\":1}\f", "trailing characters at line 1 column 8"},
      {"\xEF\xBB\xBF{\"v\":1}", "expected value at line 1 column 1"},  // no byte-order mark
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_outcome<One<std::uint64_t>>(c.text), c.expect) << c.text;
}

TEST(JsonRead, SyntaxErrorsNameTheFaultAndWhereItIs) {
  struct Case {
    std::string text;
    std::string expect;
  };
  // Columns count bytes from 1. Outside strings an unexpected byte is reported at its own place,
  // as the ] of [1,] at column 4; text that ends too early is reported at its last byte, so tru
  // gives 3. A number too large fails at its last digit, while 1e-400, too small to hold, is
  // accepted. Invalid UTF-8 is reported at the closing quote, not at the bad byte: the surrogate
  // in three bytes gives column 5, not 2.
  const Case cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nope", "expected ident at line 1 column 2"},
      {"hello", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", "OK"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\\u12G4\"", "invalid escape at line 1 column 8"},
      {"\"a\\u12", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0b\"", 5),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // > U+10FFFF
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},          // cut short
      {"\"\xFF\\n\"", "invalid unicode code point at line 1 column 5"},
      // Lines and columns count from the last line feed.
      {"[1,\n 2,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.text), c.expect) << c.text;
}

TEST(JsonRead, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\xF0\x9F\x98\x80 \xE2\x82\xAC \x7F\"", "\xF0\x9F\x98\x80 \xE2\x82\xAC \x7F"},
  };
  for (const auto& c : cases) {
    auto r = read<One<std::string>>("{\"v\":" + c.text + "}");
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(r->v, c.value) << c.text;
  }
}

// Strings are scanned many bytes at a time: what ends or interrupts the
// plain run is found wherever it falls, before, across or after a block.
TEST(JsonRead, StringsFindTheirSpecialBytesAtAnyOffset) {
  struct Kind {
    std::string inside;  // put after the plain run
    std::string value;   // decoded, after the plain run; empty for an error
    std::string error;
    std::size_t column = 0;  // of the error, less the run's length
  };
  // The columns follow from the six bytes {"v":" before the run. The byte 0x01 is reported where
  // it stands, 6 + n + 1. The 0xFF is reported at the closing quote, after itself and the b, which
  // makes 6 + n + 3.
  const Kind kinds[] = {
      {"", "", ""},
      {"\\n", "\n", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\x7F", "\x7F", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string", 7},
      {"\xFF", "", "invalid unicode code point", 9},
  };
  // Growing the run one byte at a time moves the special byte through successive positions, so the
  // test need not know how wide a block is.
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string run = repeat("a", n);
    for (const auto& k : kinds) {
      const std::string text = "{\"v\":\"" + run + k.inside + "b\"}";
      auto r = read<One<std::string>>(text);
      if (k.error.empty()) {
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
        EXPECT_EQ(r->v, run + k.value + "b") << text;
      } else {
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message, k.error) << text;
        EXPECT_EQ(r.error().column, k.column + n) << text;
      }
    }
  }
  // Unterminated, the scan runs to the end of the text.
  for (std::size_t n = 0; n <= 40; ++n) {
    // Neither quote nor brace follows, so a scan by blocks has to stop at the end of the text even
    // when less than a block is left.
    auto r = read<One<std::string>>("{\"v\":\"" + repeat("a", n));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "EOF while parsing a string");
  }
}

// Runs one value through a record whose single field has type V.
template <class V>
std::string one(std::string_view value) {
  return read_outcome<One<V>>("{\"v\":" + std::string(value) + "}");
}

template <class V>
std::string maybe(std::string_view value) {
  return read_outcome<Maybe<V>>("{\"v\":" + std::string(value) + "}");
}

TEST(JsonRead, NumbersByFieldType) {
  struct Case {
    // A pointer to one instance of one or maybe, so that a single table can mix field types.
    std::string (*run)(std::string_view);
    std::string_view value;
    std::string expect;
  };
  // {"v": takes five columns, so a refused scalar is reported at 5 plus its length: -1 at 7. An
  // array or object of the wrong type is refused before it is entered, at 5. An integer that fits
  // neither 64-bit form is held as floating point, so 18446744073709551616 is a wrong type for
  // u64; 9223372036854775808 fits unsigned and is an integer with a wrong value for i64. 1.0 and
  // 1e3 are floating point although they are whole.
  const Case cases[] = {
      {one<std::uint64_t>, "18446744073709551615", "OK"},
      {one<std::uint64_t>, "0", "OK"},
      {one<std::uint64_t>, "-0", "OK"},
      {one<std::uint64_t>, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 25"},
      {one<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {one<std::uint64_t>, "1.0",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 8"},
      {one<std::uint64_t>, "1.5",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {one<std::uint64_t>, "1e3",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 8"},
      {one<std::uint64_t>, "\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 8"},
      {one<std::uint64_t>, "true", "invalid type: boolean `true`, expected u64 at line 1 column 9"},
      {one<std::uint64_t>, "null", "invalid type: null, expected u64 at line 1 column 9"},
      {one<std::uint64_t>, "[]", "invalid type: sequence, expected u64 at line 1 column 5"},
      {one<std::uint64_t>, "{}", "invalid type: map, expected u64 at line 1 column 5"},
      {one<std::uint32_t>, "4294967295", "OK"},
      {one<std::uint32_t>, "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {one<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {one<std::int64_t>, "-9223372036854775808", "OK"},
      {one<std::int64_t>, "9223372036854775807", "OK"},
      {one<std::int64_t>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {one<std::int64_t>, "-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 25"},
      {one<std::int64_t>, "1e2",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 8"},
      {one<double>, "5", "OK"},
      {one<double>, "-5", "OK"},
      {one<double>, "1.5e300", "OK"},
      {one<double>, "18446744073709551616", "OK"},
      {one<double>, "\"5\"", "invalid type: string \"5\", expected f64 at line 1 column 8"},
      {one<float>, "0.25", "OK"},
      {one<float>, "null", "invalid type: null, expected f32 at line 1 column 9"},
      {one<bool>, "1", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
      {one<bool>, "\"true\"",
       "invalid type: string \"true\", expected a boolean at line 1 column 11"},
      {one<std::string>, "5", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {one<std::string>, "null", "invalid type: null, expected a string at line 1 column 9"},
      {one<std::vector<std::uint8_t>>, "[]", "OK"},
      {one<std::vector<std::uint8_t>>, "null",
       "invalid type: null, expected a sequence at line 1 column 9"},
      {one<std::vector<std::uint8_t>>, "[1,256]",
       "invalid value: integer `256`, expected u8 at line 1 column 11"},
      {maybe<std::vector<std::uint8_t>>, "null", "OK"},
      {maybe<std::vector<std::uint8_t>>, "5",
       "invalid type: integer `5`, expected a sequence at line 1 column 6"},
      {one<std::map<std::string, std::uint8_t>>, "[]",
       "invalid type: sequence, expected a map at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.value), c.expect) << c.value;

  // What reads holds the value written.
  EXPECT_EQ(read<One<std::uint64_t>>(R"({"v":18446744073709551615})")->v, UINT64_MAX);
  // -0 is taken as the integer 0, so an unsigned field accepts it although it refuses -1.
  EXPECT_EQ(read<One<std::uint64_t>>(R"({"v":-0})")->v, 0u);
  EXPECT_EQ(read<One<std::int64_t>>(R"({"v":-9223372036854775808})")->v, INT64_MIN);
  EXPECT_EQ(read<One<double>>(R"({"v":5})")->v, 5.0);
  EXPECT_EQ(read<One<double>>(R"({"v":-5})")->v, -5.0);
  EXPECT_EQ(read<One<double>>(R"({"v":0.1})")->v, 0.1);
  // Compared with the float literal: 0.1f and 0.1 are different numbers, and the field must hold
  // the one nearest in float.
  EXPECT_EQ(read<One<float>>(R"({"v":0.1})")->v, 0.1f);
}

TEST(JsonRead, PresenceClasses) {
  // note, count, color and tail are left out and the record still reads; extra is given as null
  // because a required JSON value has to be there.
  auto s = read<Sample>(R"({"id":1,"name":"a","inners":[],"extra":null})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->count, 0u);
  EXPECT_EQ(s->color, Color::green);  // the stated default
  EXPECT_TRUE(s->extra.is_null());
  EXPECT_EQ(s->tail, std::nullopt);

  // The keys come in reverse order of declaration, so each value has to be placed by its name.
  auto full = read<Sample>(
      R"({"tail":-4,"extra":{"k":[1]},"inners":[{"name":"x","n":2}],"color":"blue","count":7,"note":"n","name":"a","id":1})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Sample{1, "a", "n", 7, Color::blue, {{"x", 2}}, {{"k", {1}}}, -4}));

  struct Case {
    std::string text;
    std::string expect;
  };
  // A missing field is known only when the object ends, so its column is that of the closing
  // brace: 14 for {"extra":null}. A null for count is reported after the word, at 31, but for
  // color at its first letter, 28, since an enum refuses it on sight.
  const Case cases[] = {
      // The first absent required field in declaration order, after the "}".
      {R"({"extra":null})", "missing field `id` at line 1 column 14"},
      {R"({"id":1,"inners":[],"extra":null})", "missing field `name` at line 1 column 33"},
      // A required JSON value may be null but not absent.
      {R"({"id":1,"name":"a","inners":[]})", "missing field `extra` at line 1 column 31"},
      // Null is nothing for an optional field...
      {R"({"id":1,"name":"a","note":null,"inners":[],"extra":null,"tail":null})", "OK"},
      // ...but is read by the type of a defaulted one.
      {R"({"id":1,"name":"a","count":null,"inners":[],"extra":null})",
       "invalid type: null, expected u32 at line 1 column 31"},
      {R"({"id":1,"name":"a","color":null,"inners":[],"extra":null})",
       "expected value at line 1 column 28"},
      // An optional field given a value of the wrong type fails.
      {R"({"id":1,"name":"a","note":5,"inners":[],"extra":null})",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"id":1,"name":"a","inners":null,"extra":null})",
       "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"id":1,"name":"a","inners":[{"name":"x"}],"extra":null})",
       "missing field `n` at line 1 column 41"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Sample>(c.text), c.expect) << c.text;
}

TEST(JsonRead, ObjectKeys) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
      // Unknown keys are skipped whatever they hold, as often as they come.
      {R"({"zz":{"a":[1,{"b":null}],"c":"\u00e9"},"id":1,"zz":[],"name":"a","inners":[],"extra":0})",
       "OK"},
      // A known key twice fails, also with equal values.
      {R"({"id":1,"id":1,"name":"a","inners":[],"extra":0})",
       "duplicate field `id` at line 1 column 12"},
      // Keys match exactly: another letter case is an unknown key.
      {R"({"ID":1,"name":"a","inners":[],"extra":0})", "missing field `id` at line 1 column 41"},
      // Escapes in a key are decoded before matching.
      {R"({"\u0069d":1,"name":"a","inners":[],"extra":0})", "OK"},
      // An unknown key's value must still be well-formed.
      {R"({"zz":"abc)", "EOF while parsing a string at line 1 column 10"},
      {R"({"zz":nul,"id":1})", "expected ident at line 1 column 10"},
      {R"({"zz":bare,"id":1})", "expected value at line 1 column 7"},
      {R"({"zz":[1,],"id":1})", "trailing comma at line 1 column 10"},
      {R"({"zz":{"a" 1},"id":1})", "expected `:` at line 1 column 12"},
      {R"({"zz":[1 2]})", "expected `,` or `]` at line 1 column 10"},
      {R"({"zz":{"a":1,}})", "trailing comma at line 1 column 14"},
      {R"({"zz":{1:1}})", "key must be a string at line 1 column 8"},
      {R"({"zz":[[[)", "EOF while parsing a value at line 1 column 9"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Sample>(c.text), c.expect) << c.text;
}

TEST(JsonRead, UnknownValuesAreSkippedWhateverNumberTheyHold) {
  // A value nobody reads is checked for its form only: numbers past every
  // numeric range, however long, cost a good record nothing.
  const std::string huge_integer = "1" + repeat("0", 100'000);
  // These values go past the range of a double, up to a million characters and past the nesting
  // budget (1'000 brackets against 127), so a skip that converted numbers or counted levels would
  // fail here.
  const std::string values[] = {
      "1e400",
      "-1e309",
      "1e-400",
      huge_integer,
      "-" + huge_integer,
      "0." + repeat("9", 100'000) + "e99999999999999999999",
      repeat("[", 1'000) + "1e400" + repeat("]", 1'000),
      "{\"a\":[1e400,{\"b\":-1e309}]}",
      "\"" + repeat("x", 1'000'000) + "\"",
  };
  for (const auto& v : values) {
    const std::string shown = v.substr(0, 40);
    // The unknown key stands at both levels, inside the nested error object and after it, so the
    // inner and the outer record both have to skip it.
    auto envelope = read<ostravane_types::error::ErrorEnvelope>(
        R"({"error":{"code":"a","message":"b","x":)" + v + R"(},"x":)" + v + "}");
    ASSERT_TRUE(envelope.has_value()) << shown << ": " << envelope.error();
    EXPECT_EQ(envelope->error.message, "b");
    // Here the value stands between known keys: last_seq reads as 12 only if the skip ends exactly
    // at the comma.
    auto page = read<ostravane_types::model::JournalPage>(R"({"entries":[],"x":)" + v +
                                                          R"(,"last_seq":12,"has_more":false})");
    ASSERT_TRUE(page.has_value()) << shown << ": " << page.error();
    EXPECT_EQ(page->last_seq, 12u);
  }

  // Records that hold their other keys until the object has ended (a
  // record with a flattened part, a tagged union such as the realtime
  // message) let them go the same way; only their nesting counts, against
  // the budget.
  const std::string held[] = {
      "1e400",
      "-1e309",
      huge_integer,
      repeat("[", 100) + "1e400" + repeat("]", 100),
      "{\"a\":[1e400,{\"b\":-1e309}]}",
      "\"" + repeat("x", 1'000'000) + "\"",
  };
  for (const auto& v : held) {
    const std::string shown = v.substr(0, 40);
    // x comes before the known keys and y after them, so a value is held on either side. storage
    // belongs to the flattened part, which has to be filled correctly with both in the way.
    auto plan = read<Plan>(R"({"x":)" + v + R"(,"name":"Team","storage":10,"y":)" + v + "}");
    ASSERT_TRUE(plan.has_value()) << shown << ": " << plan.error();
    EXPECT_EQ(plan->limits.storage, 10);
    // The unknown key precedes type, so the reader meets its value before it can know which kind
    // of message this is.
    auto message = ostravane_types::model::WsServerMessage::from_json(
        R"({"x":)" + v +
        R"(,"type":"journal","space_id":"spc_01HZY3J5W6KQ9X8M2N4P7R0S01","seq":5})");
    ASSERT_TRUE(message.has_value()) << shown << ": " << message.error();
    EXPECT_EQ(std::get<ostravane_types::model::WsServerMessage::Journal>(message->message).seq, 5u);
  }

  // A skipped number must still be a number; one that is read keeps its range.
  const std::string tail = R"(,"id":1,"name":"a","inners":[],"extra":null})";
  // Column 9 is the comma after 1e, where a digit was due; 01 and a bare minus fail one byte
  // earlier. Skipping checks the grammar of a number, not its range.
  EXPECT_EQ(read_outcome<Sample>(R"({"zz":1e})" + tail), "invalid number at line 1 column 9");
  EXPECT_EQ(read_outcome<Sample>(R"({"zz":01})" + tail), "invalid number at line 1 column 8");
  EXPECT_EQ(read_outcome<Sample>(R"({"zz":-})" + tail), "invalid number at line 1 column 8");
  EXPECT_EQ(read_outcome<One<double>>(R"({"v":1e400})"), "number out of range at line 1 column 10");
}

TEST(JsonRead, ArrayForm) {
  // A record may also be an array of its fields in declaration order. The null at index 2 leaves
  // the optional note empty, and the nested ["x",3] is an inner record in the same form.
  auto s = read<Sample>(R"([1,"a",null,7,"red",[["x",3]],{},5])");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(*s,
            (Sample{1, "a", std::nullopt, 7, Color::red, {{"x", 3}}, nlohmann::json::object(), 5}));

  struct Case {
    std::string text;
    std::string expect;
  };
  // The length in the message is the index of the first field that could not be filled. After
  // [1,"a" the optional note at index 2 fails. After [1,"a",null the fields count and color take
  // defaults and inners at index 5 fails. After the eighth value only the closing bracket fits:
  // another value is trailing characters, a bare comma a trailing comma.
  const Case cases[] = {
      // The last field may be left off; a field that is merely optional may not.
      {R"([1,"a",null,7,"red",[],null])", "OK"},
      {R"([1,"a"])", "invalid length 2, expected struct Sample with 8 elements at line 1 column 7"},
      // Defaulted fields take their defaults when the array ends before them,
      // and the next field without one fails with its index.
      {R"([1,"a",null])",
       "invalid length 5, expected struct Sample with 8 elements at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2"},
      {R"([1,"a",null,7,"red",[],{},5,9])", "trailing characters at line 1 column 29"},
      {R"([1,"a",null,7,"red",[],{},5,])", "trailing comma at line 1 column 29"},
      {R"([1,"a",null,7,"red",[],{},5 9])", "trailing characters at line 1 column 29"},
      {R"([1,"a",null,7,"red",[],{},5)", "EOF while parsing a list at line 1 column 27"},
      {R"([1,"a",null,7,"red",[],{},)", "EOF while parsing a value at line 1 column 26"},
      {R"([1,"a",null,7,"red",[],{},,])", "expected value at line 1 column 27"},
      {R"([1 "a"])", "expected `,` or `]` at line 1 column 4"},
      // Any other value where a record is expected.
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Sample>(c.text), c.expect) << c.text;
}

TEST(JsonRead, NestingBudget) {
  // 127 levels read; the 128th fails at its bracket.
  EXPECT_EQ(parse_outcome(repeat("[", 127) + repeat("]", 127)), "OK");
  // The bracket that would open level 128 is byte 128, so reading stops there, before any closing
  // bracket is looked at.
  EXPECT_EQ(parse_outcome(repeat("[", 128) + repeat("]", 128)),
            "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_outcome(repeat("{\"a\":", 127) + "1" + repeat("}", 127)), "OK");
  // {"a": has five characters, so 127 of them fill 635 columns and the 128th brace is column 636.
  EXPECT_EQ(parse_outcome(repeat("{\"a\":", 128) + "1" + repeat("}", 128)),
            "recursion limit exceeded at line 1 column 636");

  // The record itself is the first level.
  EXPECT_EQ(
      read_outcome<One<nlohmann::json>>("{\"v\":" + repeat("[", 126) + repeat("]", 126) + "}"),
      "OK");
  // The record uses one level, which leaves 126 for the value. After the five characters of {"v":
  // the 127th bracket is column 132, and it is one too many.
  EXPECT_EQ(
      read_outcome<One<nlohmann::json>>("{\"v\":" + repeat("[", 127) + repeat("]", 127) + "}"),
      "recursion limit exceeded at line 1 column 132");
  // Records, lists and enum objects all count.
  using Deep = One<std::vector<std::vector<One<json_samples::Color>>>>;
  // Five levels: the outer record, two lists, the inner record and the object form of the enum.
  EXPECT_EQ(read_outcome<Deep>(R"({"v":[[{"v":{"red":null}}]]})"), "OK");

  // An unknown key's value is skipped at any depth, without recursion and
  // without using the budget; it must still be well-formed.
  const std::size_t kDeep = 100'000;
  const std::string tail = R"(,"id":1,"name":"a","inners":[],"extra":null})";
  EXPECT_EQ(read_outcome<Sample>("{\"zz\":" + repeat("[", kDeep) + repeat("]", kDeep) + tail),
            "OK");
  EXPECT_EQ(
      read_outcome<Sample>("{\"zz\":" + repeat("{\"a\":[", kDeep) + repeat("]}", kDeep) + tail),
      "OK");
  // One closing bracket is missing, so the comma of the tail continues the open array and "id"
  // becomes an element. The colon after it is the first byte that does not fit: 6 + 100'000 +
  // 99'999 bytes come before the tail, and the colon is its sixth, which gives 200011.
  EXPECT_EQ(read_outcome<Sample>("{\"zz\":" + repeat("[", kDeep) + repeat("]", kDeep - 1) + tail),
            "expected `,` or `]` at line 1 column 200011");
  EXPECT_EQ(read_outcome<Sample>("{\"zz\":" + repeat("[", kDeep)),
            "EOF while parsing a value at line 1 column 100006");
}

TEST(JsonRead, Enums) {
  struct Case {
    std::string (*run)(std::string_view);
    std::string_view value;
    std::string expect;
  };
  // Color accepts its own texts, as a string or as an object with the text as key and null as
  // value. Op accepts both forms and takes an unlisted text as its catch-all. Actor has a
  // catch-all too but accepts strings only. The object form needs exactly one key, so {} and an
  // object with two keys are refused.
  const Case cases[] = {
      {one<Color>, R"("red")", "OK"},
      {one<Color>, R"({"green":null})", "OK"},
      {one<Color>, R"( { "green" : null } )", "OK"},
      {one<Color>, R"("Red")",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 10"},
      {one<Color>, R"("")",
       "unknown variant ``, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {one<Color>, R"({"pink":null})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 12"},
      {one<Color>, R"({"green":1})",
       "invalid type: integer `1`, expected unit at line 1 column 15"},
      {one<Color>, R"({"green":null,"red":null})", "expected value at line 1 column 18"},
      {one<Color>, R"({})", "expected value at line 1 column 7"},
      {one<Color>, R"({5:null})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
      {one<Color>, R"(5)", "expected value at line 1 column 6"},
      {one<Color>, R"(null)", "expected value at line 1 column 6"},
      {one<Color>, R"(["red"])", "expected value at line 1 column 6"},
      // Open: any other text is the catch-all.
      {one<Op>, R"("node.created")", "OK"},
      {one<Op>, R"("Node.Created")", "OK"},
      {one<Op>, R"({"anything":null})", "OK"},
      {one<Op>, R"(true)", "expected value at line 1 column 6"},
      // String only.
      {one<Actor>, R"("robot")", "OK"},
      {one<Actor>, R"({"human":null})",
       "invalid type: map, expected enum Actor at line 1 column 5"},
      {one<Actor>, R"(5)", "invalid type: integer `5`, expected enum Actor at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.value), c.expect) << c.value;

  EXPECT_EQ(read<One<Color>>(R"({"v":{"blue":null}})")->v, Color::blue);
  EXPECT_EQ(read<One<Op>>(R"({"v":"node.deleted"})")->v, Op::remove);
  EXPECT_EQ(read<One<Op>>(R"({"v":"Node.Created"})")->v, Op::other);
  EXPECT_EQ(read<One<Op>>(R"({"v":"other"})")->v, Op::other);
  EXPECT_EQ(read<One<Actor>>(R"({"v":"robot"})")->v, Actor::other);

  std::string_view two[] = {"file", "dir"};
  // The last argument is how many of the names count. Two are joined by "or", one stands alone,
  // and three, as for Color above, get the "one of" form.
  EXPECT_EQ(ostravane_types::json::unknown_variant_text("folder", two, 2),
            "unknown variant `folder`, expected `file` or `dir`");
  EXPECT_EQ(ostravane_types::json::unknown_variant_text("x", two, 1),
            "unknown variant `x`, expected `file`");

  EXPECT_EQ(ostravane_types::json::enum_text(Op::other), "other");
  // Color has no catch-all, so a text in another letter case gives nothing; for Op an unlisted
  // text gives other.
  EXPECT_EQ(ostravane_types::json::enum_from_text<Color>("Blue"), std::nullopt);
  EXPECT_EQ(ostravane_types::json::enum_from_text<Op>("x"), Op::other);
}

TEST(JsonRead, TypedValues) {
  const std::string h(64, 'a');
  const std::string node = "nod_01HZY3J5W6KQ9X8M2N4P7R0STV";
  // The repeated key a within counts keeps its last value, 3: a map takes its keys as data, where
  // a record refuses a known key given twice. 16:07:09.5 at +02:00 becomes 14:07:09.500Z.
  auto t = read<Typed>(R"({"node":")" + node + R"(","hash":")" + h +
                       R"(","at":"2024-03-05 16:07:09.5+02:00","counts":{"a":1,"b":2,"a":3}})");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->node.str(), node);
  EXPECT_EQ(t->hash.to_hex(), h);
  EXPECT_EQ(t->at.to_rfc3339_z(), "2024-03-05T14:07:09.500Z");
  EXPECT_EQ(t->user, std::nullopt);
  EXPECT_EQ(t->counts, (std::map<std::string, std::uint32_t>{{"a", 3}, {"b", 2}}));

  // Builds a record text whose required fields are good and appends one more member. Working on
  // the text, not on the JSON value, allows a key to be given twice and keeps the added value
  // exactly as written.
  auto body = [&](std::string_view key, std::string_view value) {
    nlohmann::json base = {{"node", node}, {"hash", h}, {"at", "2024-03-05T14:07:09Z"}};
    std::string text = ostravane_types::json::dump(base);
    // Takes off the closing brace, which is put back after the added member. The dump has its keys
    // sorted, at, hash, node, which fixes the columns: 142 characters remain, so after the comma
    // and "user": the added value begins at column 151.
    text.pop_back();
    return text + ",\"" + std::string(key) + "\":" + std::string(value) + "}";
  };
  struct Case {
    std::string text;
    std::string expect;
  };
  // A string that its type refuses is reported at its closing quote: the 6 characters of {"at":
  // and the 12 of the quoted 2024-03-05 give column 18. The repeated node fails at its key, before
  // its bad value is looked at.
  const Case cases[] = {
      {body("user", "null"), "OK"},
      {body("user", "5"), "invalid type: integer `5`, expected a string at line 1 column 151"},
      {body("user", "\"" + node + "\""),
       "invalid usr_ id: \"nod_01HZY3J5W6KQ9X8M2N4P7R0STV\" at line 1 column 182"},
      {body("node", "\"nod_\""), "duplicate field `node` at line 1 column 149"},
      {R"({"node":"nod_1"})", "invalid nod_ id: \"nod_1\" at line 1 column 15"},
      {R"({"node":"x\"y"})", "invalid nod_ id: \"x\\\"y\" at line 1 column 14"},
      {R"({"hash":")" + std::string(63, 'a') + "\"}",
       "invalid chunk hash: " + std::string(63, 'a') + " at line 1 column 73"},
      {R"({"hash":")" + std::string(64, 'A') + "\"}",
       "invalid chunk hash: " + std::string(64, 'A') + " at line 1 column 74"},
      {R"({"at":"2024-03-05"})", "premature end of input at line 1 column 18"},
      {R"({"at":"yesterday"})", "input contains invalid characters at line 1 column 17"},
      {R"({"at":"2024-02-30T00:00:00Z"})", "input is out of range at line 1 column 28"},
      {R"({"at":1709647629})",
       "invalid type: integer `1709647629`, expected an RFC 3339 date-time string at line 1 column "
       "16"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Typed>(c.text), c.expect) << c.text;
}

TEST(JsonRead, FlattenedRecords) {
  // storage belongs to the flattened part but stands beside name in the object. other is unknown
  // to both parts and is let go, and null leaves the optional runs empty.
  auto p = read<Plan>(R"({"storage":10,"name":"Team","other":[1,2],"runs":null})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, (Plan{"Team", {10, std::nullopt}, 0}));

  struct Case {
    std::string text;
    std::string expect;
  };
  // An error in an own key is reported where it stands, as the repeated name at column 18. Keys of
  // the flattened part are judged after the object has ended, so the repeated storage gives 38,
  // the length of the whole text. In the budget cases {"name":"p","x": has 16 characters and the
  // record is level one, so the 127th bracket, at 16 + 127 = 143, is one too many.
  const Case cases[] = {
      {R"({"name":"p"})", "OK"},
      // The record's own fields first, then the flattened ones; their errors
      // stand where the object ends.
      {R"({"storage":"x"})", "missing field `name` at line 1 column 15"},
      {R"({"name":"p","storage":10,"storage":11})",
       "duplicate field `storage` at line 1 column 38"},
      {R"({"name":"p","storage":"x"})",
       "invalid type: string \"x\", expected i64 at line 1 column 26"},
      {R"({"name":"p","runs":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {R"({"name":"p","runs":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      // Own keys are read at once.
      {R"({"name":"p","name":"q"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      // Only the object form.
      {R"(["p"])", "invalid type: sequence, expected struct Plan at line 1 column 0"},
      // Gathered values use the nesting budget.
      {R"({"name":"p","x":)" + repeat("[", 127) + repeat("]", 127) + "}",
       "recursion limit exceeded at line 1 column 143"},
      {R"({"name":"p","x":)" + repeat("[", 126) + repeat("]", 126) + "}", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Plan>(c.text), c.expect) << c.text;
}

TEST(JsonRead, FromParsedValues) {
  // nlohmann::json takes nested braces as an object when each element is a pair that starts with a
  // string, else as an array. So inners is an array of one object, and zz is the array [1,2].
  nlohmann::json sample = {{"id", 1},
                           {"name", "a"},
                           {"inners", {{{"name", "x"}, {"n", 2}}}},
                           {"extra", nullptr},
                           {"zz", {1, 2}}};
  auto s = read_value<Sample>(sample);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(*s, (Sample{1, "a", std::nullopt, 0, Color::green, {{"x", 2}}, nullptr, std::nullopt}));

  struct Case {
    nlohmann::json value;
    std::string expect;
  };
  // A parsed value has no text left, so the messages come without line and column. Some differ in
  // wording as well: a ninth element is an invalid length here but trailing characters in text,
  // and the number 5 for color is an invalid type here instead of "expected value".
  const Case cases[] = {
      {nlohmann::json::parse(R"([1,"a",null,7,"red",[],{},5])"), "OK"},
      {nlohmann::json::parse(R"([1,"a",null,7,"red",[],{}])"), "OK"},
      {nlohmann::json::parse(R"([1,"a",null])"),
       "invalid length 5, expected struct Sample with 8 elements"},
      {nlohmann::json::parse(R"([1,"a",null,7,"red",[],{},5,9])"),
       "invalid length 9, expected fewer elements in array"},
      {nlohmann::json::parse(R"({"name":"a","inners":[],"extra":0})"), "missing field `id`"},
      {nlohmann::json::parse(R"({"id":-1,"name":"a","inners":[],"extra":0})"),
       "invalid value: integer `-1`, expected u64"},
      {nlohmann::json::parse(R"({"id":1.5,"name":"a","inners":[],"extra":0})"),
       "invalid type: floating point `1.5`, expected u64"},
      {nlohmann::json::parse(R"({"id":1,"name":"a","color":5,"inners":[],"extra":0})"),
       "invalid type: integer `5`, expected string or map"},
      {nlohmann::json::parse(
           R"({"id":1,"name":"a","color":{"red":null,"blue":null},"inners":[],"extra":0})"),
       "invalid value: map, expected map with a single key"},
      {nlohmann::json::parse(R"({"id":1,"name":"a","color":{"red":0},"inners":[],"extra":0})"),
       "invalid type: integer `0`, expected unit"},
      {nlohmann::json::parse(R"({"id":1,"name":"a","color":"pink","inners":[],"extra":0})"),
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {"x", "invalid type: string \"x\", expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome<Sample>(c.value), c.expect) << c.value.dump();

  // A number built in code as a signed integer reads as unsigned when it is
  // not negative.
  EXPECT_EQ(read_value<One<std::uint32_t>>(nlohmann::json{{"v", 5}})->v, 5u);
  EXPECT_EQ(value_outcome<One<Actor>>(nlohmann::json{{"v", {{"human", nullptr}}}}),
            "invalid type: map, expected enum Actor");
  EXPECT_EQ(value_outcome<One<id::NodeId>>(nlohmann::json{{"v", "usr_01HZY3J5W6KQ9X8M2N4P7R0STV"}}),
            "invalid nod_ id: \"usr_01HZY3J5W6KQ9X8M2N4P7R0STV\"");

  auto plan = read_value<Plan>(nlohmann::json{{"name", "p"}, {"runs", 3}, {"seats", 2}});
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(*plan, (Plan{"p", {std::nullopt, 3}, 2}));
  EXPECT_EQ(value_outcome<Plan>(nlohmann::json::array({"p"})),
            "invalid type: sequence, expected struct Plan");
}

// A record that holds records like itself: two levels a generation.
struct Tree {
  std::optional<Color> color;
  std::vector<Tree> kids;
};
// The unnamed pointer is not read; its type picks this description for Tree. The order given here,
// color then kids, is also that of the array form, so ["red"] sets the color and leaves kids at
// its default.
constexpr auto json_record(const Tree*) {
  using namespace ostravane_types::json;
  return record<Tree>("Tree", field<&Tree::color>("color", optional),
                      field<&Tree::kids>("kids", defaulted));
}

// `leaf` inside `levels` arrays (or objects {"a": ...}), built level by level
// so that a value of any depth can be made.
nlohmann::json nest(std::size_t levels, bool objects = false, nlohmann::json leaf = nullptr) {
  // Each round wraps the value made so far in one more array or object. Moving it in keeps the
  // cost per level constant; a copy would walk the whole inner value each time. With levels = 0
  // the leaf comes back as it is.
  nlohmann::json v = std::move(leaf);
  for (std::size_t i = 0; i < levels; ++i) {
    nlohmann::json outer = objects ? nlohmann::json::object() : nlohmann::json::array();
    if (objects)
      outer["a"] = std::move(v);
    else
      outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// `trees` Trees, each the only kid of the one before; the innermost is `last`.
nlohmann::json tree(std::size_t trees, nlohmann::json last) {
  nlohmann::json v = std::move(last);
  // Starts at 1 because last is itself a Tree: tree(64, last) adds 63 wrappers of an object and a
  // list, 126 levels, and last is level 127.
  for (std::size_t i = 1; i < trees; ++i) {
    nlohmann::json outer = nlohmann::json::object();
    outer["kids"] = nlohmann::json::array();
    outer["kids"].push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Takes the object by value, so the base it is called with stays unchanged; a key already present
// is overwritten.
nlohmann::json with(nlohmann::json object, const std::string& key, nlohmann::json value) {
  object[key] = std::move(value);
  return object;
}

// The outcome of reading a parsed value, when reading its text gives the
// same message; both otherwise.
template <class T>
std::string value_and_text(const nlohmann::json& v) {
  const std::string from_value = value_outcome<T>(v);
  // The text is made from the same value, so both readers get the same content. Only the message
  // is compared, since the text reader also gives a position that a parsed value cannot have. When
  // the two differ, the returned string names both, so a failure shows which reader strayed.
  const auto t = read<T>(ostravane_types::json::dump(v));
  const std::string from_text = t ? std::string("OK") : t.error().message;
  if (from_value == from_text) return from_value;
  return "value: " + from_value + "; text: " + from_text;
}

TEST(JsonReadValue, NestingBudget) {
  const std::string kLimit = "recursion limit exceeded";
  const nlohmann::json sample = {
      {"id", 1}, {"name", "a"}, {"inners", nlohmann::json::array()}, {"extra", nullptr}};
  const nlohmann::json plan = {{"name", "p"}};
  struct Case {
    std::string what;
    std::string (*read)(const nlohmann::json&);
    nlohmann::json value;
    std::string expect;
  };
  // Many rows come in pairs around the limit: 127 levels pass and 128 fail, in both readers. Outer
  // containers use part of that: a record leaves 126 for its value, a record with a map 125. For
  // the unknown key, 300 levels pass since the value is not read.
  const Case cases[] = {
      // The outermost array or object is the first level.
      {"free arrays", value_and_text<nlohmann::json>, nest(127), "OK"},
      {"free arrays", value_and_text<nlohmann::json>, nest(128), kLimit},
      {"free objects", value_and_text<nlohmann::json>, nest(127, true), "OK"},
      {"free objects", value_and_text<nlohmann::json>, nest(128, true), kLimit},
      {"free value in a record", value_and_text<One<nlohmann::json>>, {{"v", nest(126)}}, "OK"},
      {"free value in a record", value_and_text<One<nlohmann::json>>, {{"v", nest(127)}}, kLimit},
      {"free value in a map",
       value_and_text<One<std::map<std::string, nlohmann::json>>>,
       {{"v", {{"k", nest(125, true)}}}},
       "OK"},
      {"free value in a map",
       value_and_text<One<std::map<std::string, nlohmann::json>>>,
       {{"v", {{"k", nest(126, true)}}}},
       kLimit},
      // Records and their lists: the 64th Tree is the 127th level, its kids
      // or its color's object form the 128th.
      {"records", value_and_text<Tree>, tree(64, nlohmann::json::object()), "OK"},
      {"records", value_and_text<Tree>, tree(64, {{"kids", nlohmann::json::array()}}), kLimit},
      {"records", value_and_text<Tree>, tree(64, {{"color", "red"}}), "OK"},
      {"records", value_and_text<Tree>, tree(64, {{"color", {{"red", nullptr}}}}), kLimit},
      {"records", value_and_text<Tree>, tree(63, {{"color", {{"red", nullptr}}}}), "OK"},
      {"array form", value_and_text<Tree>, tree(64, nlohmann::json::array({"red"})), "OK"},
      {"array form", value_and_text<Tree>,
       tree(64, nlohmann::json::array({"red", nlohmann::json::array()})), kLimit},
      // A key a record does not know is not read; a record with a flattened
      // member holds every other key to the budget.
      {"unknown key", value_and_text<Sample>, with(sample, "zz", nest(300)), "OK"},
      {"flattened", value_and_text<Plan>, with(plan, "x", nest(126)), "OK"},
      {"flattened", value_and_text<Plan>, with(plan, "x", nest(127)), kLimit},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.value), c.expect) << c.what << ": " << c.value.dump();

  // Far past the budget: refused without a level of recursion per level.
  // The values are built and taken apart without recursion and never
  // copied: one deep value is moved into each record and back out.
  constexpr std::size_t kDeep = 100'000;
  nlohmann::json deep = nest(kDeep);
  EXPECT_EQ(value_outcome<nlohmann::json>(deep), kLimit);
  // Lends deep to a record for one reading: it is moved in under key, read and moved back, so the
  // next call finds it again. outer is taken by value, so plan and sample stay as they are.
  auto within = [&](auto read, nlohmann::json outer, const std::string& key) {
    outer[key] = std::move(deep);
    const std::string out = read(outer);
    deep = std::move(outer[key]);
    return out;
  };
  EXPECT_EQ(within(value_outcome<One<nlohmann::json>>, nlohmann::json::object(), "v"), kLimit);
  EXPECT_EQ(within(value_outcome<Plan>, plan, "x"), kLimit);
  // Sample does not know zz and leaves it unread, so depth does not matter; Plan above has to hold
  // its other keys to the budget.
  EXPECT_EQ(within(value_outcome<Sample>, sample, "zz"), "OK");
  // 100'000 Trees make 199'999 levels, two for each wrapper and one for the innermost.
  EXPECT_EQ(value_outcome<Tree>(tree(kDeep, nlohmann::json::object())), kLimit);
}

TEST(JsonRead, FreeValues) {
  // 18446744073709551616 is one past the unsigned 64-bit range, so it is held as a double and
  // written as 1.8446744073709552e19. The second b replaces the first without an error, unlike a
  // repeated field of a record.
  auto v = parse(R"({"b":1,"a":[-2,3.5,18446744073709551616,true,null,"s"],"b":{"c":{}}})");
  ASSERT_TRUE(v.has_value()) << v.error();
  // A key given twice keeps its last value; keys come out sorted.
  EXPECT_EQ(ostravane_types::json::dump(*v),
            R"({"a":[-2,3.5,1.8446744073709552e19,true,null,"s"],"b":{"c":{}}})");
  // is_number_integer holds for signed and unsigned alike; the next line asks for unsigned, which
  // is how a number without a sign is held.
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
  EXPECT_TRUE(parse("5")->is_number_unsigned());
  EXPECT_TRUE(parse("5.0")->is_number_float());
}

}  // namespace
