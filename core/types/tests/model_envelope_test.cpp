// The list and error envelopes.
#include <gtest/gtest.h>

#include "json_test_records.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace {
using namespace json_samples;
using ostravane_types::error::ErrorBody;
using ostravane_types::error::ErrorEnvelope;
using ostravane_types::json::read;
using ostravane_types::model::Items;
using ostravane_types::model::Page;

// Reads JSON texts into the list, page and error envelopes and checks either the values or the
// full error message with its line and column. Each envelope can be written as an object or as an
// array of its fields in order. The error envelope is then followed one step further, into the
// error built from an HTTP status and whatever body could be read.
TEST(Envelopes, Items) {
  using List = Items<Inner>;
  EXPECT_EQ(read<List>(R"({"items":[]})")->items.size(), 0u);
  // Unknown keys such as "total" are skipped, and elements of one list may mix the object and
  // array forms.
  auto l = read<List>(R"({"total":2,"items":[{"name":"a","n":1},["b",2]],"cursor":"x"})");
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->items, (std::vector<Inner>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(read<List>(R"([[{"name":"a","n":1}]])")->items.size(), 1u);

  struct Case {
    std::string text;
    std::string expect;
  };
  // Columns show how far reading got. A repeated key is refused as soon as its name ends, at
  // column 19, before its value is read. A wrong null has been consumed, so column 13 is its last
  // letter, while a wrong map is refused on sight, at the column before its brace.
  const Case cases[] = {
      {R"({})", "missing field `items` at line 1 column 2"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"([])", "invalid length 0, expected struct Items with 1 element at line 1 column 2"},
      {R"([[],[]])", "trailing characters at line 1 column 5"},
      // One bad element fails the whole list.
      {R"({"items":[{"name":"a","n":1},{"name":"b","n":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"items":[]} [])", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<List>(c.text), c.expect) << c.text;
}

TEST(Envelopes, Page) {
  using P = Page<Inner>;
  struct Case {
    std::string text;
    std::optional<std::string> cursor;
  };
  // The cursor may be absent or null in either form, so a one-element array is a full page. The
  // items may not be left out, as the checks after the loop show.
  const Case cases[] = {
      {R"({"items":[]})", std::nullopt},
      {R"({"items":[],"next_cursor":null})", std::nullopt},
      {R"({"items":[],"next_cursor":"c2"})", "c2"},
      {R"([[]])", std::nullopt},
      {R"([[],null])", std::nullopt},
      {R"([[],"c2"])", "c2"},
  };
  for (const auto& c : cases) {
    auto p = read<P>(c.text);
    ASSERT_TRUE(p.has_value()) << c.text << ": " << p.error();
    EXPECT_EQ(p->next_cursor, c.cursor) << c.text;
  }
  EXPECT_EQ(read_outcome<P>(R"({"next_cursor":"c2"})"),
            "missing field `items` at line 1 column 20");
  EXPECT_EQ(read_outcome<P>(R"([])"),
            "invalid length 0, expected struct Page with 2 elements at line 1 column 2");
}

TEST(Envelopes, ErrorEnvelopeAndTheErrorItGives) {
  using ostravane_types::CoreError;
  // A body that cannot be read as an envelope becomes no body at all, so the status alone must
  // still give an error.
  auto body_of = [](std::string_view text) -> std::optional<ErrorBody> {
    auto e = read<ErrorEnvelope>(text);
    if (!e) return std::nullopt;
    return e->error;
  };
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string display;
  };
  // A 404 shows the message, or the code if the message is empty. Reading is all or nothing: a
  // body without "message" loses its code too, and trailing text discards an otherwise good
  // envelope. Without a body, a 500 keeps both separators around the empty code and message.
  const Case cases[] = {
      {409, R"({"error":{"code":"conflict","message":"head moved","extra":1}})",
       "conflict: head moved"},
      {404, R"({"error":{"code":"not_found","message":""}})", "not found: not_found"},
      {404, R"(["x",{"error":["c","m"]}])", "not found: "},
      {404, R"([{"code":"c","message":"m"}])", "not found: m"},
      {404, R"({"error":{"code":"c"}})", "not found: "},
      {404, "<html>Not Found</html>", "not found: "},
      {500, "<html>oops</html>", "server error 500: : "},
      {503, "", "server error 503: : "},
      {500, R"({"error":{"code":"c","message":"m"}} x)", "server error 500: : "},
      {500, R"({"error":{"code":"c","message":"m"}})", "server error 500: c: m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoreError::from_http(c.status, body_of(c.body)).to_string(), c.display) << c.body;
  }
  // Column 21 is the inner closing brace: the error body is checked for missing fields before the
  // envelope ends.
  EXPECT_EQ(read_outcome<ErrorEnvelope>(R"({"error":{"code":"c"}})"),
            "missing field `message` at line 1 column 21");
  EXPECT_EQ(read_outcome<ErrorEnvelope>(R"({"error":{"code":"c","message":"m","code":"d"}})"),
            "duplicate field `code` at line 1 column 41");
  EXPECT_EQ(read_outcome<ErrorEnvelope>(R"([])"),
            "invalid length 0, expected struct ErrorEnvelope with 1 element at line 1 column 2");
  EXPECT_EQ(read_outcome<ErrorEnvelope>(R"({"error":[]})"),
            "invalid length 0, expected struct ErrorBody with 2 elements at line 1 column 11");

  // A JSON error a component converts itself.
  auto e = read<ErrorEnvelope>("{").error().to_core_error();
  EXPECT_EQ(e.kind(), CoreError::Kind::InvalidRequest);
  EXPECT_EQ(e.to_string(), "invalid request: json: EOF while parsing an object at line 1 column 1");
}

}  // namespace
