// The reader, buffers, and texts as whole buffers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings::testing {
namespace {

using Case = InternalError::Case;

// One read at a given offset: what it gives, or that it fails and where the
// offset is left.
struct ReadCase {
  // Also becomes the last part of the test's name, where googletest accepts only letters, digits
  // and underscores and wants no name twice.
  const char* name;
  Bytes bytes;
  std::ptrdiff_t skip;  // bytes read before the read under test
  // Hides the type being read, so that one table can hold reads of different types; the value
  // comes back as text.
  std::function<bool(ByteReader&, std::string&)> read;
  bool ok;
  std::string value;      // what the read gave, when it succeeds
  std::ptrdiff_t offset;  // where the offset is after the read
  Case error = Case::bufferOverflow;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Makes the read for type T and shows its value as text: a list of a and b as "a;b;", an optional
// without a value as "none", a bool as 1 or 0, and a double 1 as "1.000000", with the six decimals
// of std::to_string.
template <class T>
std::function<bool(ByteReader&, std::string&)> reads() {
  return [](ByteReader& r, std::string& shown) {
    T v{};
    if (!Converter<T>::read(r, v)) return false;
    // Chosen at compile time because std::to_string takes neither a string nor a vector, so the
    // last branch must not be compiled for them.
    if constexpr (std::is_same_v<T, std::string>) {
      shown = v;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      for (const auto& s : v) shown += s + ";";
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
      shown = v ? std::to_string(*v) : "none";
    } else {
      shown = std::to_string(v);
    }
    return true;
  };
}

class Reads : public BindingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, GiveTheValueOrFailLeavingTheOffset) {
  const ReadCase& c = GetParam();
  ByteReader r(c.bytes);
  std::vector<std::uint8_t> sink(static_cast<std::size_t>(c.skip));
  for (auto& b : sink) ASSERT_TRUE(r.readInt(b));
  std::string shown;
  EXPECT_EQ(c.read(r, shown), c.ok);
  EXPECT_EQ(r.offset(), c.offset);
  if (c.ok) {
    EXPECT_EQ(shown, c.value);
  } else {
    EXPECT_EQ(r.error(), c.error);
  }
}

// A failed number or text leaves the offset where the read began, even if the text's length was
// already read: text_shorter_than_length ends at 0, not 4. A list that fails in its elements keeps
// what it got through: in list_huge_count the count is 2147483647, and 4 bytes of count plus 5 of
// the text "a" bring the offset to 9, where the second text finds nothing. optional_tag_two ends
// at 1, behind the tag.
INSTANTIATE_TEST_SUITE_P(
    Edges, Reads,
    ::testing::Values(
        ReadCase{
            "u32_three_short_of_end", {0, 0, 0, 0, 0, 7}, 3, reads<std::uint32_t>(), false, "", 3},
        ReadCase{"u32_exactly_at_end", {9, 0, 0, 0, 7}, 1, reads<std::uint32_t>(), true, "7", 5},
        ReadCase{"u64_at_end", {1, 2, 3}, 3, reads<std::uint64_t>(), false, "", 3},
        ReadCase{"i64_negative",
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
                 0,
                 reads<std::int64_t>(),
                 true,
                 "-2",
                 8},
        ReadCase{
            "double_one", {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 0, reads<double>(), true, "1.000000", 8},
        ReadCase{"float_one", {0x3F, 0x80, 0, 0}, 0, reads<float>(), true, "1.000000", 4},
        ReadCase{"float_short", {0x3F, 0x80, 0}, 0, reads<float>(), false, "", 0},
        ReadCase{"bool_two_is_true", {2}, 0, reads<bool>(), true, "1", 1},
        ReadCase{"bool_zero", {0}, 0, reads<bool>(), true, "0", 1},
        ReadCase{"bool_at_end", {1}, 1, reads<bool>(), false, "", 1},
        ReadCase{"text_repaired",
                 {0, 0, 0, 3, 0x61, 0xFF, 0x62},
                 0,
                 reads<std::string>(),
                 true,
                 "a\xEF\xBF\xBD"
                 "b",
                 7},
        ReadCase{"text_shorter_than_length",
                 {0, 0, 0, 4, 0x61, 0x62},
                 0,
                 reads<std::string>(),
                 false,
                 "",
                 0},
        ReadCase{"text_negative_length",
                 {0xFF, 0xFF, 0xFF, 0xFF, 0x61},
                 0,
                 reads<std::string>(),
                 false,
                 "",
                 0},
        ReadCase{"list_negative_count",
                 {0x80, 0, 0, 0},
                 0,
                 reads<std::vector<std::string>>(),
                 false,
                 "",
                 0},
        // A count far beyond the bytes: fails at the end, having set aside
        // nothing for what the count announced.
        ReadCase{"list_huge_count",
                 {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x61},
                 0,
                 reads<std::vector<std::string>>(),
                 false,
                 "",
                 9},
        ReadCase{"optional_tag_two",
                 {2, 0, 0, 0, 0},
                 0,
                 reads<std::optional<std::uint32_t>>(),
                 false,
                 "",
                 1,
                 Case::unexpectedOptionalTag}),
    [](const auto& info) { return std::string(info.param.name); });

using Buffers = BindingsTest;

TEST_F(Buffers, TextWholeBufferLiftRepairsAndAlwaysFrees) {
  // The literal is cut after the FF escape because the b would be read as another hex digit. The
  // byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(lift_text(core_buffer("a\xFF"
                                  "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lift_text(core_buffer(std::string_view())), "");
  // A null `data` is the empty text (nothing to free in the ledger).
  EXPECT_EQ(lift_text(ByteBuffer{0, 0, nullptr}), "");
}

TEST_F(Buffers, TextWholeBufferLowerPassesBytesUnchanged) {
  EXPECT_EQ(take(lower_text("")), Bytes{});
  // The length 3 is given because a plain C string would end at the zero byte.
  EXPECT_EQ(take(lower_text(std::string("a\0b", 3))), (Bytes{0x61, 0, 0x62}));
  // Not UTF-8 (a Linux path may be anything): sent as it stands.
  EXPECT_EQ(take(lower_text("/home/a/\xFF\xFE.mov")),
            (Bytes{'/', 'h', 'o', 'm', 'e', '/', 'a', '/', 0xFF, 0xFE, '.', 'm', 'o', 'v'}));
}

TEST_F(Buffers, ALiftThatFailsStillFreesItsBuffer) {
  // Empty, as a record: a read past the end.
  auto empty = Converter<ostravane_ffi::FfiRange>::lift(core_buffer(std::string_view()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), Case::bufferOverflow);
  // A u64 takes 8 of the 9 bytes; the one left over makes the lift fail although the number itself
  // could be read.
  auto extra = Converter<std::uint64_t>::lift(core_buffer({0, 0, 0, 0, 0, 0, 0, 1, 9}));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind(), Case::incompleteData);
  // The fixture checks that neither buffer is left alive.
}

TEST(BuffersDeath, AWriteOverTheLengthLimitStopsTheProcessNamingIt) {
  // A plain TEST has no fixture, so the table is installed here, for the length of the test.
  ScopedEntries use(fake_table());
  EXPECT_DEATH(
      {
        ostravane_ffi::wire::Writer w(4);
        w.text("five!");
        buffer::from_writer(std::move(w));
      },
      "too long for the interface \\(at most 4\\)");
}

TEST(BuffersDeath, AFailedBufferCallStopsTheProcess) {
  // A copy, so the shared table keeps its working entry. The replacement sets a code but no
  // message, which is why the test expects the general text.
  EntryTable refusing = fake_table();
  refusing.ostravane_ffi_bytebuffer_from_bytes = [](ForeignBytes, CallStatus* st) noexcept {
    st->code = CALL_UNEXPECTED_ERROR;
    return ByteBuffer{0, 0, nullptr};
  };
  ScopedEntries use(refusing);
  EXPECT_DEATH(lower_text("x"), "The core failed without giving a message");
}

// Must not use BindingsTest, which would install a table. It also needs each ScopedEntries of an
// earlier test in the process to have taken its table out again.
TEST(BuffersDeath, NoTableInstalledStopsTheProcess) {
  EXPECT_DEATH(lower_text("x"), "entry table was never installed");
}

}  // namespace
}  // namespace ostravane_bindings::testing
