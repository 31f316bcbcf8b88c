/*
 * Tests the wire format at its lowest level: single values as bytes, the message for each kind of
 * damaged input, UTF-8 checking, and the limits of wire::Writer. Numbers are big-endian, texts and
 * lists start with a 32-bit length or count that must not be negative when read as signed, and
 * optionals start with a tag of 0 or 1. A Writer keeps its first failure while writing goes on,
 * and hands it over when finish() or finish_in_place() ends it.
 */
#include "ostravane_ffi/wire.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "ostravane_ffi/records.hpp"
#include "samples.hpp"

namespace {
using namespace ostravane_ffi;
using namespace ostravane_ffi::testing;

// Checks both directions against the same hand-written bytes. Reading starts from expected and not
// from what lower produced, so a writer and reader that are wrong in the same way cannot hide each
// other.
template <class T>
void expect_bytes(const T& value, const Bytes& expected, const char* what) {
  const auto bytes = wire::lower(value);
  ASSERT_TRUE(bytes) << what;
  EXPECT_EQ(*bytes, expected) << what;
  const auto back = wire::lift<T>(expected);
  ASSERT_TRUE(back) << what << ": " << back.error();
  EXPECT_EQ(*back, value) << what;
}

TEST(FfiWire, ValuesAsBytes) {
  using Texts = std::vector<std::string>;
  expect_bytes(true, {1}, "bool");
  // Four different bytes show the order, most significant first.
  expect_bytes(std::uint32_t{0x01020304}, {1, 2, 3, 4}, "u32");
  expect_bytes(std::numeric_limits<std::uint64_t>::max(), Bytes(8, 0xFF), "u64 max");
  expect_bytes(std::int64_t{-1}, Bytes(8, 0xFF), "i64 -1");
  expect_bytes(std::numeric_limits<std::int64_t>::min(), {0x80, 0, 0, 0, 0, 0, 0, 0}, "i64 min");
  // 1.5 is 0x3FC00000 as a 32-bit IEEE float, and the double below is 0xC000000000000000; both go
  // out big-endian like the integers.
  expect_bytes(1.5f, {0x3F, 0xC0, 0, 0}, "f32");
  expect_bytes(-2.0, {0xC0, 0, 0, 0, 0, 0, 0, 0}, "f64");
  expect_bytes(std::string("ab"), {0, 0, 0, 2, 0x61, 0x62}, "text");
  expect_bytes(std::string(), {0, 0, 0, 0}, "empty text");
  expect_bytes(std::optional<std::string>("ab"), {1, 0, 0, 0, 2, 0x61, 0x62}, "optional text");
  expect_bytes(std::optional<std::string>(), {0}, "absent text");
  // The count 2 is followed by each text with its own length, so the empty second text still adds
  // four zero bytes.
  expect_bytes(Texts{"a", ""}, {0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 0}, "list of texts");
  expect_bytes(Texts{}, {0, 0, 0, 0}, "empty list");
  // A present but empty list is a 1 tag and a zero count, five bytes, which keeps it apart from an
  // absent one, a single 0.
  expect_bytes(std::optional<Texts>(Texts{}), {1, 0, 0, 0, 0}, "optional empty list");
}

// Each case reads `bytes` as one whole value and expects the failure's text.
TEST(FfiWire, ReadFailures) {
  using Read = std::function<std::expected<void, WireError>(const Bytes&)>;
  // Turns a type into a reader that drops the value and keeps the error, so that readers of
  // different types fit in one table. The std::type_identity argument carries T, because a
  // lambda's template argument is awkward to name in a call.
  auto as = []<class T>(std::type_identity<T>) -> Read {
    return [](const Bytes& b) -> std::expected<void, WireError> {
      auto v = wire::lift<T>(b);
      if (!v) return std::unexpected(v.error());
      return {};
    };
  };
  const Read read_text = as(std::type_identity<std::string>{});
  const Read read_optional_text = as(std::type_identity<std::optional<std::string>>{});
  const Read read_texts = as(std::type_identity<std::vector<std::string>>{});
  const Read read_boolean = as(std::type_identity<bool>{});
  const Read read_u64 = as(std::type_identity<std::uint64_t>{});
  const Read read_range = as(std::type_identity<FfiRange>{});
  const Read read_active = as(std::type_identity<FfiActive>{});
  const Read read_users = as(std::type_identity<std::vector<FfiUser>>{});

  Bytes active_bad_bool;
  text(active_bad_bool, "usr_A");
  text(active_bad_bool, "Ann");
  // The two texts are valid, so reading gets as far as the flag, where bytes other than 0 and 1
  // are refused.
  add(active_bad_bool, {2});
  Bytes node_bad_tag;
  text(node_bad_tag, "nod_1");
  text(node_bad_tag, "spc_1");
  // The third field of a node is the optional parent_id, so this byte is read as its tag. It is
  // refused for its value before the missing rest of the node matters.
  add(node_bad_tag, {7});
  const Read read_node = as(std::type_identity<FfiNode>{});

  struct Case {
    const char* what;
    // The table refers to the readers above instead of copying them, so they must be named objects
    // that outlive it.
    const Read& read;
    Bytes bytes;
    std::string error;
  };
  const std::string short_of = "not enough bytes remaining in buffer ";
  // Lengths are checked for sign before size: 0x80000000 is out of range, while 0x7FFFFFFF is
  // allowed and then fails because 3 bytes are left. A range is three 8-byte numbers, so 25 zero
  // bytes read as a whole one with one byte over.
  const Case cases[] = {
      {"bool byte 2", read_boolean, {2}, "unexpected byte for Boolean"},
      {"bool byte 2 in a record", read_active, active_bad_bool, "unexpected byte for Boolean"},
      {"option tag 2", read_optional_text, {2}, "unexpected tag byte for Option"},
      {"option tag 7 in a record", read_node, node_bad_tag, "unexpected tag byte for Option"},
      {"text shorter than its length",
       read_optional_text,
       {1, 0, 0, 0, 5, 0x61, 0x62},
       short_of + "(2 < 5)"},
      {"huge length, few bytes",
       read_text,
       {0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3},
       short_of + "(3 < 2147483647)"},
      {"u64 of 3 bytes", read_u64, {1, 2, 3}, short_of + "(3 < 8)"},
      {"nothing at all", read_range, {}, short_of + "(0 < 8)"},
      {"negative count",
       read_texts,
       {0xFF, 0xFF, 0xFF, 0xFF},
       "out of range integral type conversion attempted"},
      {"negative length",
       read_text,
       {0x80, 0, 0, 0},
       "out of range integral type conversion attempted"},
      // The count alone sets nothing aside: the first missing item fails.
      {"huge count, no items", read_users, {0x7F, 0xFF, 0xFF, 0xFF}, short_of + "(0 < 4)"},
      {"invalid UTF-8",
       read_text,
       {0, 0, 0, 2, 0x61, 0xFF},
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"record and one byte more", read_range, Bytes(25, 0),
       "junk data left in buffer after lifting (count: 1)"},
      {"empty list and one byte more",
       read_texts,
       {0, 0, 0, 0, 9},
       "junk data left in buffer after lifting (count: 1)"},
  };
  for (const auto& c : cases) {
    const auto r = c.read(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

TEST(FfiWire, Utf8) {
  struct Case {
    Bytes bytes;
    std::string error;  // empty: valid
  };
  const std::string invalid = "invalid utf-8 sequence of ";
  const std::string incomplete = "incomplete utf-8 byte sequence from index ";
  // An invalid sequence is reported with the number of bytes that were still good: E2 82 41 breaks
  // at its third byte, hence 2 bytes. Incomplete means that the text ended while all bytes so far
  // were allowed. E0 80 counts as invalid, because after E0 the second byte must be at least A0,
  // so no further byte could repair it.
  const Case cases[] = {
      {{'Z', 'o', 0xC3, 0xAB, ' ', 0xE2, 0x9C, 0x93, ' ', 0xF0, 0x9F, 0x98, 0x80}, ""},
      {{0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF, 0xED, 0x9F, 0xBF},
       ""},  // U+FFFF, U+10FFFF, U+D7FF
      {{0x61, 0xFF}, invalid + "1 bytes from index 1"},
      {{0x80}, invalid + "1 bytes from index 0"},                    // lone continuation
      {{0xC0, 0x80}, invalid + "1 bytes from index 0"},              // overlong NUL
      {{0xC1, 0xBF}, invalid + "1 bytes from index 0"},              // overlong
      {{0xE0, 0x9F, 0x80}, invalid + "1 bytes from index 0"},        // overlong 3-byte form
      {{0xED, 0xA0, 0x80}, invalid + "1 bytes from index 0"},        // surrogate
      {{0xF0, 0x8F, 0xBF, 0xBF}, invalid + "1 bytes from index 0"},  // overlong 4-byte form
      {{0xF4, 0x90, 0x80, 0x80}, invalid + "1 bytes from index 0"},  // past U+10FFFF
      {{0xF5, 0x80, 0x80, 0x80}, invalid + "1 bytes from index 0"},
      {{0x61, 0xE2, 0x82, 0x41}, invalid + "2 bytes from index 1"},
      {{0xF0, 0x9F, 0x98, 0x41}, invalid + "3 bytes from index 0"},
      {{0x61, 0x62, 0xE2, 0x82}, incomplete + "2"},
      {{0xF0, 0x9F}, incomplete + "0"},
      {{0xC3}, incomplete + "0"},
      {{0xE0, 0x80}, invalid + "1 bytes from index 0"},  // wrong before it is short
  };
  for (const auto& c : cases) {
    Bytes b;
    // The length in front is correct in each case, so a failure can only come from the text's own
    // bytes. Indexes in the messages do not count these four bytes.
    be32(b, static_cast<std::uint32_t>(c.bytes.size()));
    b.insert(b.end(), c.bytes.begin(), c.bytes.end());
    const auto r = wire::lift<std::string>(b);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, std::string(c.bytes.begin(), c.bytes.end()));
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Texts and lists longer than a signed 32-bit length fail to be written
// instead of being written with a wrapped length.  A writer with a lower
// limit stands in for gigabytes of data.
TEST(FfiWire, TooLongToWrite) {
  {
    wire::Writer w;
    // The largest signed 32-bit number is still accepted; one more is refused.
    EXPECT_TRUE(w.count(2147483647));
    EXPECT_FALSE(w.count(2147483648));
    EXPECT_FALSE(w.count(std::numeric_limits<std::size_t>::max()));
    // Two counts were refused, but the message names 2147483648, the first of them: a later
    // failure does not replace it.
    const auto r = std::move(w).finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "list of 2147483648 items is too long for the interface (at most 2147483647)");
  }
  {
    // A fresh writer, since a failed one stays failed. No items follow the count, and the writer
    // does not check that they do.
    wire::Writer w;
    ASSERT_TRUE(w.count(2147483647));
    EXPECT_EQ(std::move(w).finish(), Bytes({0x7F, 0xFF, 0xFF, 0xFF}));
  }

  FfiNode node{.id = "abc", .active = {{}, {}, {}}};
  {
    // The limit of 3 applies to the bytes of each text and the items of each list on their own,
    // not to the total, which is far more than three bytes here.
    wire::Writer w(3);
    wire::write(w, node);
    EXPECT_TRUE(std::move(w).finish());  // three bytes, three items: at the limit
  }
  struct Case {
    const char* what;
    FfiNode node;
    std::string error;
  };
  // Each copy goes past the limit in one place, so the message shows which check fired.
  FfiNode long_name = node;
  long_name.name = "abcd";
  FfiNode long_list = node;
  long_list.active.emplace_back();
  FfiNode long_optional = node;
  long_optional.mime = "abcd";
  const Case cases[] = {
      {"text", long_name, "text of 4 bytes is too long for the interface (at most 3)"},
      {"optional text", long_optional, "text of 4 bytes is too long for the interface (at most 3)"},
      {"list", long_list, "list of 4 items is too long for the interface (at most 3)"},
  };
  for (const auto& c : cases) {
    wire::Writer w(3);
    wire::write(w, c.node);
    // failed() has to be asked before finish(), which takes the writer as an rvalue and uses it
    // up.
    EXPECT_TRUE(w.failed()) << c.what;
    const auto r = std::move(w).finish();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

// A writer over storage the caller sized writes there and nowhere else: a
// value that does not fit fails it, loudly, without a byte past the end (the
// storage is a heap block of its exact size, so the sanitizer would see one).
TEST(FfiWire, WritesInPlaceAndNeverPastTheStorage) {
  const FfiNode node{.id = "nod_1", .name = "Zoë.txt", .size = 7, .mime = "text/plain"};
  const Bytes expected = *wire::lower(node);
  struct Case {
    const char* what;
    std::size_t room;
    std::optional<std::string> error;  // none: written whole
  };
  // This node takes 72 bytes: 41 up to and including the mime length, 10 for the mime text and 21
  // after it.
  const std::size_t n = expected.size();
  // After the mime type's ten bytes: two 8-byte numbers, a tag, a count.
  const std::size_t mime_at = n - 21 - 10;
  const auto fails = [](std::size_t more, std::size_t left, std::size_t of) {
    return "value does not fit its buffer (" + std::to_string(more) + " more bytes, " +
           std::to_string(left) + " left of " + std::to_string(of) + ")";
  };
  // With 71 bytes the last count needs 4 where 3 are left. With 46 the mime length still fits,
  // then its 10 bytes meet 5. With no storage the very first length fails, 4 against 0.
  const Case cases[] = {
      {"exact size", n, std::nullopt},
      {"one byte short, at the last count", n - 1, fails(4, 3, n - 1)},
      {"short in a text", mime_at + 5, fails(10, 5, mime_at + 5)},
      {"no storage", 0, fails(4, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto storage = std::make_unique<std::uint8_t[]>(c.room);
    wire::Writer w(std::span(storage.get(), c.room));
    wire::write(w, node);
    EXPECT_EQ(w.failed(), c.error.has_value());
    // Holds after a failure as well: the piece that did not fit is not counted as written.
    EXPECT_LE(w.written(), c.room);
    auto r = std::move(w).finish_in_place();
    if (!c.error) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, n);
      EXPECT_EQ(Bytes(storage.get(), storage.get() + n), expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
    }
  }

  // The length limit holds in place too, and finish() copies what was
  // written there.
  std::uint8_t storage[16] = {};
  // The four bytes and their length would fit in the 16 available, so it is the limit of 3 that
  // refuses them and not the storage.
  wire::Writer limited(std::span<std::uint8_t>(storage), 3);
  limited.text("abcd");
  EXPECT_EQ(std::move(limited).finish().error().message,
            "text of 4 bytes is too long for the interface (at most 3)");
  wire::Writer copied{std::span<std::uint8_t>(storage)};
  copied.u32(0x01020304);
  // The copy holds the four bytes written, not all 16 of the storage.
  EXPECT_EQ(std::move(copied).finish(), Bytes({1, 2, 3, 4}));
}

}  // namespace
