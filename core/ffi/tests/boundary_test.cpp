/*
 * Pins the exact bytes of lists crossing the boundary: texts read by lift_text_list, and records
 * written by lower_transfer_list, lower_active_file_list and lower_list. Expected buffers are put
 * together piece by piece with be32, be64, text and add, in the order the fields go on the wire.
 * Reading must use up the whole buffer, and failures are compared by their full message, so
 * rewording an error breaks these tests too.
 */
#include "ostravane_ffi/boundary.hpp"

#include <gtest/gtest.h>

#include "samples.hpp"

namespace {
using namespace ostravane_ffi;
using namespace ostravane_ffi::testing;
using Texts = std::vector<std::string>;

TEST(FfiBoundary, LiftTextList) {
  EXPECT_EQ(lift_text_list({0, 0, 0, 0}), Texts{});
  Bytes two;
  be32(two, 2);
  text(two, "photos/a.jpg");
  text(two, "Zoë");
  EXPECT_EQ(lift_text_list(two), (Texts{"photos/a.jpg", "Zoë"}));

  // Cut short at every byte: the count, a length, a text's bytes.
  const std::string short_of = "not enough bytes remaining in buffer ";
  // The 28 bytes of two are a count at 0-3, a length at 4-7, twelve text bytes at 8-19, a second
  // length at 20-23 and the four bytes of "Zoë" at 24-27, ë taking two in UTF-8. The message
  // compares what is left for the current piece with what it needs: cut 13 leaves 13 - 8 = 5
  // bytes, so "(5 < 12)".
  for (std::size_t cut = 0; cut < two.size(); ++cut) {
    std::string expected;
    if (cut < 4) {
      expected = short_of + "(" + std::to_string(cut) + " < 4)";
    } else if (cut < 8) {
      expected = short_of + "(" + std::to_string(cut - 4) + " < 4)";
    } else if (cut < 20) {
      expected = short_of + "(" + std::to_string(cut - 8) + " < 12)";
    } else if (cut < 24) {
      expected = short_of + "(" + std::to_string(cut - 20) + " < 4)";
    } else {
      expected = short_of + "(" + std::to_string(cut - 24) + " < 4)";
    }
    const auto r =
        lift_text_list(Bytes(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(cut)));
    // ASSERT ends the test here because error() must not be read from a result that holds a value.
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().message, expected) << cut;
  }

  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  const std::string range = "out of range integral type conversion attempted";
  Bytes negative_length;
  be32(negative_length, 2);
  text(negative_length, "a");
  // Read as a signed 32-bit length this is -2. The first text is good, so the failure comes from
  // the second item.
  add(negative_length, {0xFF, 0xFF, 0xFF, 0xFE});
  Bytes bad_utf8;
  be32(bad_utf8, 2);
  text(bad_utf8, "a");
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The reported index 1 counts from the
  // start of this text, not of the buffer.
  add(bad_utf8, {0, 0, 0, 3, 'a', 0xC3, 0x28});
  Bytes trailing = two;
  add(trailing, {0, 0, 0});
  const Case cases[] = {
      {"negative count", {0x80, 0, 0, 0}, range},
      {"negative length", negative_length, range},
      {"invalid UTF-8", bad_utf8, "invalid utf-8 sequence of 1 bytes from index 1"},
      {"one byte after an empty list",
       {0, 0, 0, 0, 0},
       "junk data left in buffer after lifting (count: 1)"},
      {"bytes after the last text", trailing, "junk data left in buffer after lifting (count: 3)"},
  };
  for (const auto& c : cases) {
    const auto r = lift_text_list(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

TEST(FfiBoundary, LowerLists) {
  const FfiTransfer bare{.id = "up-7",
                         .space_id = "spc_1",
                         .name = "a.mov",
                         .direction = "up",
                         .done = 1,
                         .total = 2,
                         .bytes_per_sec = 3,
                         .state = "paused",
                         .started_at_ms = 4,
                         .cancellable = true};
  // Between them the two records show each optional field both ways: absent as a lone 0 tag,
  // present as a 1 tag followed by the value.
  FfiTransfer full = bare;
  full.node_id = "nod_1";
  full.eta_secs = 5;
  full.error = "disk full";
  full.app = "Editor";
  full.cancellable = false;

  Bytes expected;
  be32(expected, 2);
  text(expected, "up-7");
  text(expected, "spc_1");
  add(expected, {0});  // node_id
  text(expected, "a.mov");
  text(expected, "up");
  be64(expected, 1);
  be64(expected, 2);
  be64(expected, 3);
  add(expected, {0});  // eta_secs
  text(expected, "paused");
  add(expected, {0});  // error
  // started_at_ms is written between error and app, so the optional fields at the end are not next
  // to each other.
  be64(expected, 4);
  add(expected, {0});  // app
  add(expected, {1});
  // The second record starts right after the first one's flag byte, with no separator or record
  // size between them.
  text(expected, "up-7");
  text(expected, "spc_1");
  add(expected, {1});
  text(expected, "nod_1");
  text(expected, "a.mov");
  text(expected, "up");
  be64(expected, 1);
  be64(expected, 2);
  be64(expected, 3);
  add(expected, {1});
  be64(expected, 5);
  text(expected, "paused");
  add(expected, {1});
  text(expected, "disk full");
  be64(expected, 4);
  add(expected, {1});
  text(expected, "Editor");
  add(expected, {0});
  const std::vector<FfiTransfer> transfers{bare, full};
  EXPECT_EQ(lower_transfer_list(transfers), expected);
  EXPECT_EQ(lower_transfer_list({}), Bytes({0, 0, 0, 0}));

  Bytes files;
  be32(files, 1);
  text(files, "spc_1");
  text(files, "nod_1");
  text(files, "a.mov");
  text(files, "Ann");
  add(files, {1});
  const std::vector<FfiActiveFile> active{{"spc_1", "nod_1", "a.mov", "Ann", true}};
  EXPECT_EQ(lower_active_file_list(active), files);

  // Every other list result is written the same way.
  const std::vector<FfiSpace> spaces{{"spc_1", "Team", "editor", "nod_0", 9}};
  Bytes space_bytes;
  be32(space_bytes, 1);
  text(space_bytes, "spc_1");
  text(space_bytes, "Team");
  text(space_bytes, "editor");
  text(space_bytes, "nod_0");
  be64(space_bytes, 9);
  EXPECT_EQ(lower_list<FfiSpace>(spaces), space_bytes);
}

}  // namespace
