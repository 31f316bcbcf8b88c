/*
 * Pins down the manifest's two outward forms, the binary one that is hashed and the JSON one that
 * is stored or sent, and the rules for its chunk list. The binary tests build the expected bytes
 * by hand and compare them with `canonical_bytes`, then tie `hash` to those bytes. The tables for
 * `validate` and `locate` try the edges of chunk layout and byte ranges. The JSON test has its own
 * namespace and using-directives, and compares read errors down to the column.
 */
#include "ostravane_types/manifest.hpp"

#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace {
using namespace ostravane_types::manifest;
using ostravane_types::hash::ChunkHash;

// Hashes a single byte, so a test gets a repeatable hash from a letter and distinct ones from
// distinct letters.
ChunkHash h(char seed) { return ChunkHash::of(std::string(1, seed)); }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Manifest, EmptyBinaryForm) {
  Manifest m = Manifest::empty();
  std::string text = "ostravane-manifest-v1";
  // Appended as a character because a zero byte inside a string literal would end the text there.
  text += '\0';
  text += "fastcdc-v1";
  text += '\0';
  text.append(12, '\0');  // size and count, both zero
  const std::vector<std::uint8_t> expected = bytes(text);
  EXPECT_EQ(m.canonical_bytes(), expected);
  // 21 bytes of tag, a zero, 10 bytes of algorithm name, a zero, then 8 for the size and 4 for the
  // count: 45.
  EXPECT_EQ(m.canonical_bytes().size(), 45u);
  EXPECT_EQ(m.hash(), ChunkHash::of(expected));
}

TEST(Manifest, TwoChunkBinaryFormLeavesOffsetsOut) {
  ChunkHash a = h('a'), b = h('b');
  // Each byte of the size differs from the others, so a wrong byte order would show. The size does
  // not match the chunk lengths, which is fine here: writing the binary form does not check the
  // layout.
  Manifest m{"fastcdc-v1", 0x0102030405060708ull, {{a, 0, 0x11223344u}, {b, 0x11223344u, 5u}}};
  std::vector<std::uint8_t> expected = bytes("ostravane-manifest-v1");
  expected.push_back(0);
  auto algo = bytes("fastcdc-v1");
  expected.insert(expected.end(), algo.begin(), algo.end());
  expected.push_back(0);
  for (std::uint8_t v : {8, 7, 6, 5, 4, 3, 2, 1}) expected.push_back(v);  // size LE
  for (std::uint8_t v : {2, 0, 0, 0}) expected.push_back(v);              // count LE
  expected.insert(expected.end(), a.bytes().begin(), a.bytes().end());
  for (std::uint8_t v : {0x44, 0x33, 0x22, 0x11}) expected.push_back(v);
  expected.insert(expected.end(), b.bytes().begin(), b.bytes().end());
  for (std::uint8_t v : {5, 0, 0, 0}) expected.push_back(v);
  EXPECT_EQ(m.canonical_bytes(), expected);
  // A chunk adds 36 bytes, 32 of hash and 4 of length, so two chunks bring the total to 117.
  EXPECT_EQ(m.canonical_bytes().size(), 45u + 2 * 36u);

  Manifest shifted = m;
  // An offset can be left out because it follows from the lengths before it; `validate` is what
  // holds the two together.
  shifted.chunks[1].offset = 999;
  EXPECT_EQ(shifted.hash(), m.hash());

  // Every field that is part of the form changes the hash.
  std::vector<Manifest> variants(5, m);
  variants[0].algo = "other";
  variants[1].size += 1;
  variants[2].chunks[0].hash = h('c');
  variants[3].chunks[1].len = 6;
  // Swapping keeps the same hashes and lengths, so this variant shows that the order of the chunks
  // counts.
  std::swap(variants[4].chunks[0], variants[4].chunks[1]);
  for (const auto& v : variants) EXPECT_NE(v.hash(), m.hash());
}

TEST(Manifest, Validate) {
  struct Case {
    const char* name;
    Manifest m;
    std::string error;  // empty: valid
  };
  // The first chunk at fault decides the message, and chunk faults come before the sum: "gap" adds
  // up to 149 against 150, yet its offset is reported. In "zero length first" chunk 1 is misplaced
  // as well, but chunk 0 wins. The last two cases sit on either side of the 8388608-byte limit;
  // the refused one has a correct sum (100 + 8388609 = 8388709), so the length alone fails it.
  const Case cases[] = {
      {"empty", Manifest::empty(), ""},
      {"empty with size", Manifest{"fastcdc-v1", 5, {}}, "chunk lengths add up to 0, size is 5"},
      {"good", Manifest{"fastcdc-v1", 150, {{h('a'), 0, 100}, {h('b'), 100, 50}}}, ""},
      {"first at 1", Manifest{"fastcdc-v1", 100, {{h('a'), 1, 99}}},
       "chunk 0: offset 1 expected 0"},
      {"gap", Manifest{"fastcdc-v1", 150, {{h('a'), 0, 100}, {h('b'), 101, 49}}},
       "chunk 1: offset 101 expected 100"},
      {"zero length first", Manifest{"fastcdc-v1", 7, {{h('a'), 0, 0}, {h('b'), 3, 7}}},
       "chunk 0: zero length"},
      {"short", Manifest{"fastcdc-v1", 151, {{h('a'), 0, 100}, {h('b'), 100, 50}}},
       "chunk lengths add up to 150, size is 151"},
      {"largest chunk", Manifest{"fastcdc-v1", 8'388'608, {{h('a'), 0, 8'388'608}}}, ""},
      {"longer than the chunker makes",
       Manifest{"fastcdc-v1", 8'388'709, {{h('a'), 0, 100}, {h('b'), 100, 8'388'609}}},
       "chunk 1: chunk " + h('b').to_hex() +
           " claims 8388609 bytes, more than the largest chunk (8388608 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = c.m.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      // Must stop the test on failure, since the next line reads an error that a successful result
      // does not hold.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(Manifest, Locate) {
  Manifest m{"fastcdc-v1", 200, {{h('a'), 0, 100}, {h('b'), 100, 100}}};
  struct Case {
    std::uint64_t start, end;
    std::vector<std::uint64_t> offsets;
  };
  // Ranges are half-open: 0 to 100 touches the first chunk alone, while 99 to 101 touches both. An
  // empty or reversed range gives nothing, even inside a chunk (150 to 150). An end past the data
  // is allowed up to `UINT64_MAX`, so the lookup must not overflow on it.
  const Case cases[] = {
      {0, 100, {0}},
      {100, 101, {100}},
      {99, 101, {0, 100}},
      {200, 300, {}},
      {150, 150, {}},
      {50, 10, {}},
      {150, 1000, {100}},
      {0, 200, {0, 100}},
      {0, UINT64_MAX, {0, 100}},
      {UINT64_MAX - 1, UINT64_MAX, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> got;
    for (const auto& r : m.locate(c.start, c.end)) got.push_back(r.offset);
    EXPECT_EQ(got, c.offsets) << "locate(" << c.start << ", " << c.end << ")";
  }
  EXPECT_TRUE(Manifest::empty().locate(0, 10).empty());
}

TEST(Manifest, UniqueHashesKeepFirstAppearance) {
  ChunkHash a = h('a'), b = h('b');
  // The chunk at offset 20 repeats the hash of the one at 0, so three chunks give two hashes.
  Manifest m{"fastcdc-v1", 30, {{a, 0, 10}, {b, 10, 10}, {a, 20, 10}}};
  EXPECT_EQ(m.unique_hashes(), (std::vector<ChunkHash>{a, b}));
}

}  // namespace

namespace manifest_json {
namespace {
using namespace json_samples;
using ostravane_types::json::read;
using ostravane_types::manifest::Manifest;

TEST(ManifestJson, StoredTextAndRequestValue) {
  const auto a = ostravane_types::hash::ChunkHash::of(std::string_view("a"));
  const auto b = ostravane_types::hash::ChunkHash::of(std::string_view("b"));
  // The first length is the largest u32, so the size (4294967295 + 5) needs 64 bits. That length
  // is far above what `validate` accepts, yet the read below succeeds: reading JSON does not apply
  // the layout rules.
  Manifest m{"fastcdc-v1", 4294967300u, {{a, 0, 4294967295u}, {b, 4294967295u, 5}}};
  const std::string stored = ostravane_types::json::to_text(m);
  EXPECT_EQ(stored, R"({"algo":"fastcdc-v1","size":4294967300,"chunks":[{"hash":")" + a.to_hex() +
                        R"(","offset":0,"len":4294967295},{"hash":")" + b.to_hex() +
                        R"(","offset":4294967295,"len":5}]})");
  EXPECT_EQ(read<Manifest>(stored), m);
  // A request value sorts its keys at each level, so `chunks` comes before `size` and `len` before
  // `offset`, unlike the stored text.
  EXPECT_EQ(ostravane_types::json::dump(ostravane_types::json::to_value(m)),
            R"({"algo":"fastcdc-v1","chunks":[{"hash":")" + a.to_hex() +
                R"(","len":4294967295,"offset":0},)" + R"({"hash":")" + b.to_hex() +
                R"(","len":5,"offset":4294967295}],"size":4294967300})");
  EXPECT_EQ(ostravane_types::json::to_text(Manifest::empty()),
            R"({"algo":"fastcdc-v1","size":0,"chunks":[]})");
  // Read back through a parsed value too, and in the array form.
  EXPECT_EQ(ostravane_types::json::read_value<Manifest>(ostravane_types::json::to_value(m)), m);
  // The array form takes the elements in declaration order: algo, size, chunks.
  EXPECT_EQ(read<Manifest>(R"(["other",0,[]])"), (Manifest{"other", 0, {}}));

  // Hides the function `h` above for the rest of this test; here it is a 64-digit hex string.
  const std::string h = a.to_hex();
  struct Case {
    std::string text;
    std::string expect;
  };
  // Columns count from one and point at the last byte read when the fault is found. A missing
  // field is noticed at the closing brace of its object, as in column 22 of the first case; a bad
  // hash at its closing quote, so 63 digits starting after column 40 end in column 104. `1.0` is
  // refused as a u32 although its value is whole.
  const Case cases[] = {
      {R"({"size":0,"chunks":[]})", "missing field `algo` at line 1 column 22"},
      {R"({"algo":"x","size":0,"chunks":[{"hash":")" + h + R"(","len":1}]})",
       "missing field `offset` at line 1 column 114"},
      {R"({"algo":"x","size":0,"chunks":[{"hash":")" + h + R"(","offset":0,"len":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 133"},
      {R"({"algo":"x","size":0,"chunks":[{"hash":")" + h + R"(","offset":0,"len":1.0}]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 126"},
      {R"({"algo":"x","size":0,"chunks":[{"hash":")" + h.substr(1) + R"(","offset":0,"len":1}]})",
       "invalid chunk hash: " + h.substr(1) + " at line 1 column 104"},
      {R"({"algo":"x","size":0,"chunks":[["a",0,1]]})",
       "invalid chunk hash: a at line 1 column 35"},
      {R"({"algo":"x","size":-1,"chunks":[]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Manifest>(c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace manifest_json
