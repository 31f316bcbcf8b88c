// The chat reply's event reader on its own: a table of streams, each fed
// in every even split (1 byte at a time up to whole), giving the same
// events every time.

#include "ostravane_core/event_stream.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostravane_core {
namespace {

// Checks that the reader's events depend on the bytes alone, not on where the pushes cut them.
// Each row pairs raw bytes with the events they must give and the byte count that must stay
// pending; feed() pushes a row in pieces of one size and drains the reader after each. The later
// tests drive a reader directly, and the last one checks the UTF-8 repair on its own.
struct StreamCase {
  const char* what;
  std::string bytes;
  std::vector<ChatEvent> events;
  std::size_t left = 0;  // bytes pending after the last complete event
};

// Drains next() after each push, since one piece may finish several events. The last piece may be
// shorter, as substr stops at the end. A size of 0 would never advance, so the caller starts at 1.
std::vector<ChatEvent> feed(const std::string& bytes, std::size_t size, std::size_t* left) {
  EventStream stream;
  std::vector<ChatEvent> out;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    stream.push(std::string_view(bytes).substr(at, size));
    while (auto e = stream.next()) out.push_back(std::move(*e));
  }
  *left = stream.pending();
  return out;
}

// An event ends at two adjacent LFs. CRLF CRLF has a CR between them, so that row delivers nothing
// and keeps its 22 bytes, 11 for each half.
TEST(EventStream, EveryCaseReadsTheSameHoweverItIsSplit) {
  const std::vector<StreamCase> cases = {
      {"named event", "event: text\ndata: {\"t\":\"Hi\"}\n\n", {{"text", "{\"t\":\"Hi\"}"}}},
      {"data only is a message", "data: 1\n\n", {{"message", "1"}}},
      {"two in a row",
       "event: text\ndata: a\n\nevent: done\ndata: {}\n\n",
       {{"text", "a"}, {"done", "{}"}}},
      {"CRLF line ends, LF LF between",
       "event: usage\r\ndata: 7\r\n\nevent: done\r\ndata: x\r\n\n",
       {{"usage", "7"}, {"done", "x"}}},
      {"only CRLF separators deliver nothing", "data: a\r\n\r\ndata: b\r\n\r\n", {}, 22},
      {"comments and other fields ignored",
       ": keep-alive\n\nid: 4\nretry: 9\n: c\ndata: z\n\n",
       {{"message", "z"}}},
      {"multi-line data joined by LF", "data: a\ndata: b\ndata:c\n\n", {{"message", "a\nb\nc"}}},
      {"one space dropped, a second kept", "data:  two\n\n", {{"message", " two"}}},
      {"name trimmed, last wins",
       "event:  first \nevent:\tsecond  \ndata: 1\n\n",
       {{"second", "1"}}},
      {"an empty name stays empty", "event:\ndata: 1\n\n", {{"", "1"}}},
      {"events without data dropped",
       "event: usage\n\ndata:\ndata:\n\nevent: x\ndata: y\n\n",
       {{"x", "y"}}},
      {"empty first data line is lost", "data:\ndata: b\n\n", {{"message", "b"}}},
      {"no final separator drops the tail",
       "data: a\n\nevent: text\ndata: b\n",
       {{"message", "a"}},
       20},
      {"blank lines ahead", "\n\n\n\ndata: q\n\n", {{"message", "q"}}},
      {"bad UTF-8 replaced", "data: a\xff b\n\n", {{"message", "a\xEF\xBF\xBD b"}}},
      {"data before event line", "data: d\nevent: late\n\n", {{"late", "d"}}},
      {"a lone CR is not a line end", "event: a\rb\ndata: 1\n\n", {{"a\rb", "1"}}},
  };
  for (const auto& c : cases) {
    // The 9 bytes of the "data only" row run in nine sizes; size 4 pushes 4, 4 and 1. Size 1 also
    // cuts between the two LFs of a separator.
    for (std::size_t size = 1; size <= c.bytes.size(); ++size) {
      std::size_t left = 0;
      EXPECT_EQ(feed(c.bytes, size, &left), c.events) << c.what << ", chunks of " << size;
      EXPECT_EQ(left, c.left) << c.what << ", chunks of " << size;
    }
  }
}

TEST(EventStream, PendingCountsOnlyTheUnfinishedEvent) {
  EventStream stream;
  for (int i = 0; i < 1000; ++i) {
    stream.push("data: 0123456789\n\n");
    ASSERT_TRUE(stream.next());
  }
  EXPECT_EQ(stream.pending(), 0u);
  // Twelve characters and two CRLFs make 16 bytes, pending for want of two adjacent LFs.
  stream.push("data: no end\r\n\r\n");
  EXPECT_FALSE(stream.next());
  EXPECT_EQ(stream.pending(), 16u);
}

// The separator after "a" is split over the first two pushes. The second push's temporary string
// is gone before next() runs, so the reader must hold the bytes itself.
TEST(EventStream, PiecesPushedWithoutReadingInBetweenAreAllRead) {
  EventStream stream;
  stream.push("data: a\n");
  stream.push(std::string("\ndata: b"));
  stream.push(std::string_view("\n\ndata: c\n"));
  EXPECT_EQ(stream.next(), (ChatEvent{"message", "a"}));
  EXPECT_EQ(stream.next(), (ChatEvent{"message", "b"}));
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(stream.pending(), 8u);  // "data: c\n"
}

TEST(Utf8Lossy, EachBadSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // The literal before "A" is split because a hex escape would take the A as another digit. A
  // valid prefix cut short gives one replacement; bytes that cannot start or continue a sequence
  // give one each.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
      {"\xE2\x82"
       "A",
       r + "A"},                            // cut short: one for the prefix
      {"\xED\xA0\x80", r + r + r},          // a surrogate: each byte
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"a\xF0\x9F\x98", "a" + r},           // cut at the end
      {"\x80x", r + "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

}  // namespace
}  // namespace ostravane_core
