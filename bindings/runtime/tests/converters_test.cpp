// The converters of records, optional values and sequences: the interface's
// bytes both ways, damaged bytes, hashing, and agreement with the core's own
// codec on random records.
#include "ostravane_bindings/converters.hpp"

#include <cmath>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_bindings/hash.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_bindings::testing {
namespace {

using namespace ostravane_ffi;
using Case = InternalError::Case;

// Lowers `value` and lifts the bytes again; both must match `bytes`.
template <class T>
void both_ways(const T& value, const Bytes& bytes) {
  EXPECT_EQ(take(Converter<T>::lower(value)), bytes);
  // Lifting starts from the expected bytes and not from the lowered ones, so a mistake made the
  // same way in both directions cannot cancel itself out.
  auto back = Converter<T>::lift(core_buffer(bytes));
  // A failed ASSERT leaves only this helper; the calling test goes on with its next value.
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == value);
}

// Joins pieces in order with nothing between them, just as a record is written: its fields follow
// one another without names, padding or a total length.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Eight bytes, most significant first: u64(1) is seven zero bytes and then 01.
Bytes u64(std::uint64_t v) {
  Bytes b;
  be64(b, v);
  return b;
}
// A four-byte length and then the text's bytes: str("Bob") is 00 00 00 03 42 6F 62.
Bytes str(std::string_view s) {
  Bytes b;
  text(b, s);
  return b;
}

using WorkedBytes = BindingsTest;

TEST_F(WorkedBytes, OptionalsAndSequences) {
  both_ways(std::optional<std::string>(), {0x00});
  both_ways(std::optional<std::string>("ab"), {0x01, 0, 0, 0, 2, 0x61, 0x62});
  // A present but empty text takes five bytes, the tag and a zero length, and must not be confused
  // with the absent one's single 00.
  both_ways(std::optional<std::string>(""), {0x01, 0, 0, 0, 0});
  both_ways(std::optional<std::uint64_t>(), {0x00});
  both_ways(std::optional<std::uint64_t>(1), {0x01, 0, 0, 0, 0, 0, 0, 0, 1});
  // Floating values travel as their IEEE 754 bits in big-endian order: 1.0F is 3F800000, and the
  // double below is 3FF0000000000000.
  both_ways(std::optional<float>(1.0F), {0x01, 0x3F, 0x80, 0, 0});
  both_ways(std::optional<double>(1.0), {0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
  both_ways(std::vector<std::string>(), {0, 0, 0, 0});
  // The count gives the number of items, here 2, and not of bytes; each item then brings its own
  // length.
  both_ways(std::vector<std::string>{"a", ""}, {0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 0});
  both_ways(std::optional<std::vector<std::string>>(), {0x00});
  // A present empty list is the tag plus a zero count, again distinct from the absent list above.
  both_ways(std::optional<std::vector<std::string>>(std::vector<std::string>{}),
            {0x01, 0, 0, 0, 0});
}

TEST_F(WorkedBytes, Records) {
  both_ways(FfiRange{16, 32, 100}, cat({u64(16), u64(32), u64(100)}));
  both_ways(FfiStoppedUpload{std::nullopt, true}, {0x00, 0x01});
  both_ways(FfiStoppedUpload{"n", true}, {0x01, 0, 0, 0, 1, 0x6E, 0x01});
  both_ways(FfiUploading{"Bob", 1, 2}, cat({str("Bob"), u64(1), u64(2)}));
  both_ways(FfiShareLink{"ab", "u", true, false},
            {0, 0, 0, 2, 0x61, 0x62, 0, 0, 0, 1, 0x75, 0x01, 0x00});
  both_ways(FfiSpaceOwner{"a", "b", std::nullopt}, {0, 0, 0, 1, 0x61, 0, 0, 0, 1, 0x62, 0x00});
  both_ways(FfiSpaceOwner{"a", "b", "c"}, cat({str("a"), str("b"), {0x01}, str("c")}));
  both_ways(FfiAiModels{false, {}}, {0, 0, 0, 0, 0});
  // The eight zero bytes are two empty lists of four count bytes each.
  both_ways(FfiChangeBatch{{}, {}, 5, 6}, cat({{0, 0, 0, 0, 0, 0, 0, 0}, u64(5), u64(6)}));

  // A space root: one byte 00 per absent optional, four for no teammates.
  FfiNode root{"nod_r",      "spc_1", std::nullopt, "Root",       true, std::nullopt, 0,
               std::nullopt, 3,       -1,           std::nullopt, {}};
  // The pair 01 00 is the true flag followed by an absent optional. The -1 is written in two's
  // complement, so it shows as eight FF bytes, the same as u64 of all ones.
  both_ways(root, cat({str("nod_r"),
                       str("spc_1"),
                       {0x00},
                       str("Root"),
                       {0x01, 0x00},
                       u64(0),
                       {0x00},
                       u64(3),
                       u64(~std::uint64_t{0}),
                       {0x00},
                       {0, 0, 0, 0}}));

  // A member is its user's four fields, with nothing before them, then the role.
  FfiMember member{{"u", "e", "n", true}, "editor"};
  both_ways(member, cat({str("u"), str("e"), str("n"), {0x01}, str("editor")}));

  FfiRun run{"r", "a", "running", false, 0.5F, "Running", std::nullopt};
  // The run of six bytes is three fields: false, the tag of a present optional, and 0.5F as
  // 3F000000.
  both_ways(run, cat({str("r"),
                      str("a"),
                      str("running"),
                      {0x00, 0x01, 0x3F, 0, 0, 0},
                      str("Running"),
                      {0x00}}));
  FfiSaveResult save{};
  const Bytes save_bytes = take(Converter<FfiSaveResult>::lower(save));
  // Guards the next line, which steps back nine bytes from the end and would leave a shorter
  // buffer.
  ASSERT_GE(save_bytes.size(), 9U);
  // Only the tail is pinned down: an absent optional and then an eight-byte zero.
  EXPECT_EQ(Bytes(save_bytes.end() - 9, save_bytes.end()), cat({{0x00}, u64(0)}));
}

TEST_F(WorkedBytes, ABooleanByteTwoReadsTrueAndIsWrittenAsOne) {
  auto got = Converter<FfiStoppedUpload>::lift(core_buffer({0x00, 0x02}));
  // Lifting does not refuse the odd byte. A value read from 00 02 is therefore written back as 00
  // 01, so the bytes need not survive a round trip even though the value does.
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->paused);
  EXPECT_EQ(take(Converter<FfiStoppedUpload>::lower(*got)), (Bytes{0x00, 0x01}));
}

TEST_F(WorkedBytes, RecordsWithoutTextsHaveFixedSizes) {
  // What a lifted list may set aside per item rests on these.
  static_assert(wire::min_size<FfiRange> == 24);
  // The least a node can take: four bytes for each text or list, one for each optional or flag,
  // eight for each number. That is 4+4+1+4+1+1+8+1+8+8+1+4 = 45. A new field changes this sum.
  static_assert(wire::min_size<FfiNode> == 45);
  static_assert(wire::min_size<FfiStoppedUpload> == 2);
  // A record of fixed-size fields takes the same room whatever it holds, so an all-default value
  // is enough to measure it.
  EXPECT_EQ(take(Converter<FfiRange>::lower({})).size(), 24U);
  EXPECT_EQ(take(Converter<FfiOfflineResult>::lower({})).size(), 16U);
  EXPECT_EQ(take(Converter<FfiTransferSettings>::lower({})).size(), 17U);
  FfiOfflineEstimate estimate{};
  const Bytes bytes = take(Converter<FfiOfflineEstimate>::lower(estimate));
  EXPECT_EQ(bytes.size(), 81U);
}

// Damaged bytes: every case fails with its own error, frees its buffer, and
// gives nothing back.
struct DamageCase {
  const char* name;
  // Hides the record's type, so that cases for different records fit in one table. It returns
  // nothing if the bytes lifted after all, and otherwise the error.
  std::function<std::optional<InternalError>()> lift;
  Case error;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

template <class T>
std::function<std::optional<InternalError>()> lifting(Bytes bytes) {
  // The bytes are captured by copy because the case runs long after the table was built. The core
  // buffer is made only inside the call, when the fixture is in place.
  return [bytes]() -> std::optional<InternalError> {
    auto got = Converter<T>::lift(core_buffer(bytes));
    if (got) return std::nullopt;
    return got.error();
  };
}

// A complete device, used with one byte added and with its last byte removed, so both cases differ
// from it at the very end only.
Bytes device_bytes() {
  return cat({str("dev"), str("Mac"), str("macOS"), {0x01}, u64(7), {0x00, 0x01}});
}
// Only the tag in front of at_ms varies: 1 marks it as present, and 2 is no valid tag. The rest
// stays the same, so a failure can be laid to that one byte.
Bytes comment_bytes(std::uint8_t at_ms_tag) {
  return cat({str("c"),
              {0x00},
              str("u"),
              str("e"),
              str("n"),
              {0x00},
              str("Ann"),
              str("hi"),
              {at_ms_tag},
              u64(5),
              {0x00, 0x00},
              u64(9)});
}

class Damaged : public BindingsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, FailsWithItsError) {
  auto error = GetParam().lift();
  // Stops before the error is read, since a case that lifted has none.
  ASSERT_TRUE(error.has_value()) << "lifted";
  EXPECT_EQ(error->kind(), GetParam().error);
}

// Takes its bytes by value, so the caller's stay as they were.
Bytes plus(Bytes b, std::uint8_t extra) {
  b.push_back(extra);
  return b;
}
// The bytes must not be empty, as removing from an empty vector is undefined.
Bytes minus(Bytes b) {
  b.pop_back();
  return b;
}

// Reading past the end gives bufferOverflow, and a value that ends before its bytes do gives
// incompleteData. A list that counts three texts but holds two thus runs out while reading the
// third, while one that counts one text and has a byte after it is left with a surplus.
INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(
        DamageCase{"device_surplus_byte", lifting<FfiDevice>(plus(device_bytes(), 0)),
                   Case::incompleteData},
        DamageCase{"device_one_short", lifting<FfiDevice>(minus(device_bytes())),
                   Case::bufferOverflow},
        DamageCase{"record_from_empty", lifting<FfiRange>({}), Case::bufferOverflow},
        DamageCase{"range_surplus_byte", lifting<FfiRange>(plus(cat({u64(1), u64(2), u64(3)}), 0)),
                   Case::incompleteData},
        DamageCase{"comment_bad_tag", lifting<FfiComment>(comment_bytes(0x02)),
                   Case::unexpectedOptionalTag},
        // The bad tag of a record inside a record inside a list.
        DamageCase{"nested_uploading_tag",
                   lifting<std::vector<FfiNode>>(cat({{0, 0, 0, 1},
                                                      str("n"),
                                                      str("s"),
                                                      {0x00},
                                                      str("x"),
                                                      {0x00, 0x00},
                                                      u64(0),
                                                      {0x00},
                                                      u64(0),
                                                      u64(0),
                                                      {0xFF}})),
                   Case::unexpectedOptionalTag},
        DamageCase{"sequence_count_three_holds_two",
                   lifting<std::vector<std::string>>(cat({{0, 0, 0, 3}, str("a"), str("b")})),
                   Case::bufferOverflow},
        DamageCase{"sequence_surplus_byte",
                   lifting<std::vector<std::string>>(cat({{0, 0, 0, 1}, str("a"), {0x00}})),
                   Case::incompleteData},
        DamageCase{"optional_tag_ff", lifting<std::optional<FfiUser>>({0xFF}),
                   Case::unexpectedOptionalTag}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of comment_bad_tag: the same bytes with tag 1 do lift, which shows that the tag
// alone makes that case fail.
TEST_F(WorkedBytes, TheCommentWithAGoodTagLifts) {
  auto got = Converter<FfiComment>::lift(core_buffer(comment_bytes(0x01)));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->at_ms, 5U);
}

TEST(RecordHash, EqualRecordsHashAlike) {
  FfiPreviewStatus a{};
  FfiPreviewStatus b{};
  a.progress = 0.0;
  // The two zeros compare equal but differ in their sign bit, so a hash taken from the raw bits
  // would break the rule that equal values hash alike.
  b.progress = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash_value(a), hash_value(b));
  // Its progress is absent, which must stay distinct from a present zero.
  FfiPreviewStatus absent{};
  EXPECT_NE(absent, a);
  EXPECT_NE(hash_value(absent), hash_value(a));

  FfiRun r1{};
  FfiRun r2{};
  r1.progress = 0.0F;
  r2.progress = -0.0F;
  EXPECT_EQ(hash_value(r1), hash_value(r2));

  FfiPlan p1{};
  FfiPlan p2{};
  // NaN is unequal to itself, so two plans filled in the same way still differ. Nothing is asked
  // of their hashes, since the rule binds only equal values.
  p1.ai_media_minutes = std::nan("");
  p2.ai_media_minutes = std::nan("");
  EXPECT_NE(p1, p2);

  FfiTransfer t1{};
  FfiTransfer t2{};
  t2.cancellable = true;
  EXPECT_NE(t1, t2);
  EXPECT_NE(hash_value(t1), hash_value(t2));

  // Moving a text from one field to the next changes the hash.
  EXPECT_NE(hash_value(FfiUser{"ab", "", "", false}), hash_value(FfiUser{"a", "b", "", false}));
  // Two default nodes are equal and hash alike, so the second insertion changes nothing.
  std::unordered_set<FfiNode, Hash> nodes{FfiNode{}, FfiNode{}};
  EXPECT_EQ(nodes.size(), 1U);
}

// Random records: what the core lowers, the host lifts; what the host
// lowers, the core lifts; equal both ways.
class Randomizer {
 public:
  explicit Randomizer(std::uint64_t seed) : rng_(seed) {}

  // Picks a branch at compile time from the field's type and calls itself for what lies inside.
  // The order matters: bool is also an integral type, so its branch has to come before the
  // integral one.
  template <class M>
  void fill(M& m) {
    if constexpr (std::is_same_v<M, bool>) {
      m = pick(2) == 1;
    } else if constexpr (std::is_same_v<M, std::string>) {
      // The pieces mix one-byte and multi-byte characters, a quote and an empty text, so lengths
      // in bytes and in characters often differ.
      static const char* const kPieces[] = {"a", "Zoë", "✓", "🎬", " ", "nod_01HZ", "\"", ""};
      m.clear();
      // Joins zero to four pieces; a text can also end up empty by drawing only the empty piece.
      for (std::size_t n = pick(5); n > 0; --n) m += kPieces[pick(std::size(kPieces))];
    } else if constexpr (std::is_integral_v<M>) {
      // The cast keeps the low bits that fit the field, so signed fields get negative values too.
      m = static_cast<M>(rng_());
    } else if constexpr (std::is_floating_point_v<M>) {
      // The range is finite and so yields no NaN, which would make the later comparisons of equal
      // records fail.
      m = static_cast<M>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
    } else if constexpr (detail::IsOptional<M>::value) {
      // Absent about one time in three; otherwise a value is created in place and then filled.
      if (pick(3) == 0) {
        m.reset();
      } else {
        fill(m.emplace());
      }
    } else if constexpr (detail::IsVector<M>::value) {
      // Up to three items while at most one list is already being filled, and at most one item
      // deeper down, which keeps nested lists from growing out of hand.
      m.resize(pick(depth_ > 1 ? 2 : 4));
      ++depth_;
      for (auto& item : m) fill(item);
      --depth_;
    } else {
      // The null pointer serves to select the record's own list of fields by its type. The lambda
      // deduces the member pointers from that list, and the fold fills them one after another.
      [&]<auto... F>(wire::Fields<F...>) { (fill(m.*F), ...); }
      (wire_fields(static_cast<const M*>(nullptr)));
    }
  }

 private:
  // Gives a number from 0 to n - 1, so n must not be zero.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::mt19937_64 rng_;
  // The number of lists currently being filled around the present value.
  int depth_ = 0;
};

template <class T>
struct RoundTrip : BindingsTest {};

// Each record is written with a comma before it, so the type list needs a first entry without one:
// FfiAction fills that place and the macro's records follow it.
#define OSTRAVANE_BINDINGS_TYPE(T) , T
using AllRecords = ::testing::Types<FfiAction OSTRAVANE_FFI_RECORDS(OSTRAVANE_BINDINGS_TYPE)>;
#undef OSTRAVANE_BINDINGS_TYPE
TYPED_TEST_SUITE(RoundTrip, AllRecords);

TYPED_TEST(RoundTrip, TheCoreAndTheHostReadEachOthersBytes) {
  // The fixed seed makes the generator repeat its sequence on every run, so a failing round can be
  // run again.
  Randomizer random(0x5eed);
  for (int round = 0; round < 25; ++round) {
    // The length cycles through 0, 1 and 2, so the empty list and the step from one item to the
    // next are both covered.
    std::vector<TypeParam> value(static_cast<std::size_t>(round % 3));
    for (auto& item : value) random.fill(item);

    // These bytes come from the core's codec, not from the host's converter under test.
    auto core_bytes = wire::lower(value);
    ASSERT_TRUE(core_bytes);
    auto lifted = Converter<std::vector<TypeParam>>::lift(core_buffer(*core_bytes));
    ASSERT_TRUE(lifted) << lifted.error();
    EXPECT_TRUE(*lifted == value);

    const Bytes host_bytes = take(Converter<std::vector<TypeParam>>::lower(value));
    // Equal bytes say more than a successful lift: both sides must agree on field order, tags and
    // lengths.
    EXPECT_EQ(host_bytes, *core_bytes);
    auto read_back = wire::lift<std::vector<TypeParam>>(host_bytes);
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_TRUE(*read_back == value);
    // Hashing must depend on the contents alone, so a record that crossed the boundary hashes like
    // the one it came from.
    EXPECT_EQ(hash_value(*lifted), hash_value(value));
  }
}

}  // namespace
}  // namespace ostravane_bindings::testing
