/*
 * Checks the records in two ways. The first test runs each type listed in OSTRAVANE_FFI_RECORDS
 * through expect_round_trip, which writes sample values, reads them back and compares. That alone
 * would not notice two fields swapped in both directions, so the second test compares chosen
 * records with bytes laid out by hand. A change to a record's field order or types therefore has
 * to be matched by hand in BytesAsLaidOut, while the round trip follows the record's own
 * description.
 */
#include "ostravane_ffi/records.hpp"

#include <memory>
#include <span>

#include <gtest/gtest.h>

#include "samples.hpp"

namespace {
using namespace ostravane_ffi;
using namespace ostravane_ffi::testing;

// Written, then read back: the same record, and no shorter run of its bytes
// reads as a whole record.
template <class T>
void expect_round_trip(const char* name) {
  // The three variants take different paths through the optional and list code: tags of 1 with
  // values, tags of 0 inside filled lists, and lists with a zero count.
  const std::pair<const char*, T> variants[] = {
      {"every field set", full<T>()}, {"optionals absent", thinned<T>()}, {"empty", T{}}};
  for (const auto& [variant, value] : variants) {
    SCOPED_TRACE(std::string(name) + ", " + variant);
    const auto bytes = wire::lower(value);
    // A failed ASSERT returns from this helper only, so the remaining variants of this record are
    // skipped but the next record type still runs.
    ASSERT_TRUE(bytes) << bytes.error();
    // encoded_size has to agree with the writer to the byte, because the storage below is sized by
    // it: too small and the write in place fails, too large and the sizes no longer match.
    EXPECT_EQ(wire::encoded_size(value), bytes->size());
    // Written in place into storage of exactly that size (on the heap, where
    // the sanitizer sees a byte past its end), the same bytes.
    const std::size_t size = wire::encoded_size(value);
    const auto storage = std::make_unique<std::uint8_t[]>(size);
    const auto in_place = wire::lower_into(value, std::span(storage.get(), size));
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_EQ(*in_place, size);
    EXPECT_EQ(Bytes(storage.get(), storage.get() + size), *bytes);
    const auto back = wire::lift<T>(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, value);
    // A prefix must be refused at every cut, which holds as long as no field can be left out at
    // the end: an absent optional still costs its tag byte, and an empty list or text its
    // four-byte count or length.
    for (std::size_t cut = 0; cut < bytes->size(); ++cut) {
      const Bytes prefix(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(wire::lift<T>(prefix)) << "cut at " << cut;
    }
  }
}

TEST(FfiRecords, EveryRecordRoundTrips) {
// The list macro calls this once for each record type, and #T turns the type's name into the label
// shown in a failure.
#define OSTRAVANE_ROUND_TRIP(T) expect_round_trip<T>(#T);
  OSTRAVANE_FFI_RECORDS(OSTRAVANE_ROUND_TRIP)
#undef OSTRAVANE_ROUND_TRIP
}

FfiUser ann() { return {"usr_A", "ann@example.com", "Ann", false}; }

void add_user(Bytes& b, const FfiUser& u) {
  text(b, u.id);
  text(b, u.email);
  text(b, u.display_name);
  // Both arms are spelled as std::uint8_t because a plain 1 : 0 would be an int, and narrowing it
  // inside braces does not compile.
  add(b, {u.is_agent ? std::uint8_t{1} : std::uint8_t{0}});
}

// The bytes of records written field by field as the interface lays them out.
TEST(FfiRecords, BytesAsLaidOut) {
  // A file being uploaded by a teammate, nobody else has it open.
  FfiNode node{.id = "nod_1",
               .space_id = "spc_1",
               .parent_id = "nod_0",
               .name = "clip.mov",
               .is_dir = false,
               .head_version_id = "incoming:ab",
               .size = 0x0102030405060708,
               .mime = std::nullopt,
               .meta_rev = 7,
               .mtime_ms = -2,
               .uploading = FfiUploading{"Bob", 1, 300},
               .active = {}};
  // The size 0x0102030405060708 has eight different bytes, so a wrong byte order would show at
  // once. Signed values go out in two's complement, which makes -2 seven 0xFF bytes and 0xFE.
  Bytes node_bytes;
  text(node_bytes, "nod_1");
  text(node_bytes, "spc_1");
  add(node_bytes, {1});
  text(node_bytes, "nod_0");
  text(node_bytes, "clip.mov");
  add(node_bytes, {0});
  add(node_bytes, {1});
  text(node_bytes, "incoming:ab");
  add(node_bytes, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});  // size
  add(node_bytes, {0});                                               // mime absent
  be64(node_bytes, 7);
  add(node_bytes, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});  // mtime_ms -2
  add(node_bytes, {1});                                               // uploading present
  text(node_bytes, "Bob");
  be64(node_bytes, 1);
  be64(node_bytes, 300);
  add(node_bytes, {0, 0, 0, 0});  // active: no items

  FfiVersion version{.id = "ver_2",
                     .node_id = "nod_1",
                     .seq = 3,
                     .size = 300,
                     .mime = "video/quicktime",
                     .author = ann(),
                     .superseded_version_id = "ver_1",
                     .created_at_ms = 1700000000000,
                     .label = std::nullopt};
  Bytes version_bytes;
  text(version_bytes, "ver_2");
  text(version_bytes, "nod_1");
  // seq takes four bytes, unlike the eight-byte size that follows it.
  add(version_bytes, {0, 0, 0, 3});
  be64(version_bytes, 300);
  add(version_bytes, {1});
  text(version_bytes, "video/quicktime");
  add_user(version_bytes, ann());
  add(version_bytes, {1});
  text(version_bytes, "ver_1");
  be64(version_bytes, 1700000000000);
  add(version_bytes, {0});

  struct Case {
    const char* what;
    Lowered written;
    Bytes expected;
  };
  Bytes save = node_bytes;
  // Nested records are written inline, field after field, with no length or marker in front, so
  // their bytes can simply be joined.
  save.insert(save.end(), version_bytes.begin(), version_bytes.end());
  add(save, {0});  // replaced_save_by absent
  be64(save, 4096);
  Bytes save_replaced = node_bytes;
  save_replaced.insert(save_replaced.end(), version_bytes.begin(), version_bytes.end());
  add(save_replaced, {1});
  add_user(save_replaced, {"usr_B", "bob@example.com", "Bob", true});
  be64(save_replaced, 0);
  Bytes range;
  add(range, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3});
  Bytes run;
  text(run, "run_1");
  text(run, "tag");
  text(run, "running");
  // The first 0 is the flag, the 1 is the tag of the optional progress, and 0x3F000000 is 0.5 as a
  // 32-bit float.
  add(run, {0, 1, 0x3F, 0x00, 0x00, 0x00});  // not finished, progress 0.5f
  text(run, "Running, 50%");
  add(run, {0});
  Bytes compare_head;  // a, b, then the flag and 0.75 as a double
  compare_head.insert(compare_head.end(), version_bytes.begin(), version_bytes.end());
  compare_head.insert(compare_head.end(), version_bytes.begin(), version_bytes.end());
  // After the flag, 0x3FE8 and six zero bytes make up 0.75. The twelve zeros left are the last
  // three fields, each empty and written as a four-byte zero.
  add(compare_head, {1, 0x3F, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  const Case cases[] = {
      {"node with an upload", wire::lower(node), node_bytes},
      {"save result", wire::lower(FfiSaveResult{node, version, std::nullopt, 4096}), save},
      {"save that replaced Bob's",
       wire::lower(
           FfiSaveResult{node, version, FfiUser{"usr_B", "bob@example.com", "Bob", true}, 0}),
       save_replaced},
      {"range", wire::lower(FfiRange{1, 2, 3}), range},
      {"run", wire::lower(FfiRun{"run_1", "tag", "running", false, 0.5f, "Running, 50%", {}}), run},
      {"version compare", wire::lower(FfiVersionCompare{version, version, true, 0.75, {}, {}, {}}),
       compare_head},
  };
  for (const auto& c : cases) {
    // The records were already lowered while the table was built, so a failed write shows up here
    // and must be caught before the result is dereferenced.
    ASSERT_TRUE(c.written) << c.what;
    EXPECT_EQ(*c.written, c.expected) << c.what;
  }
}

}  // namespace
