// Pseudo versions, stamp paths and positional writes.

#include "ostravane_sync/content_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_sync {
namespace {

using ostravane_types::hash::ChunkHash;
namespace fs = std::filesystem;

// Views the characters in place, without a copy, so the string must outlive the span. The tests
// pass literals and compare whole files read back as strings, so a stray byte or a wrong length
// shows up too.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// In one read: the file far into which a window is written is 65 MiB.
std::string read_file(const fs::path& p) { return ostravane_testing::read_file<std::string>(p); }

TEST(PseudoVersions, OnlyTheExactPrefixAndAWholeHashMakeOne) {
  const auto hash = ChunkHash::of("manifest");
  const std::string hex = hash.to_hex();
  std::string upper = hex;
  // toupper is only defined for values of unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(incoming_version(hash), "incoming:" + hex);
  struct Case {
    std::string text;
    bool hash;
  };
  // Upper-case digits parse to the same hash, while the prefix must match in case and in its
  // colon. Dropping the first digit or adding a "0" leaves the hash one digit short or one too
  // long, and both are refused.
  const std::vector<Case> cases = {
      {"incoming:" + hex, true},
      {"incoming:" + upper, true},
      {"incoming:", false},
      {"incoming:" + hex.substr(1), false},
      {"incoming:" + hex + "0", false},
      {"Incoming:" + hex, false},
      {"incoming-" + hex, false},
      {"ver_01HZY3J5W6KQ9X8M2N4P7R0STV", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = incoming_hash(c.text);
    EXPECT_EQ(got.has_value(), c.hash);
    if (c.hash) {
      EXPECT_EQ(*got, hash);
    }
  }
}

TEST(RenditionNames, KindsAndStamps) {
  // The empty kind counts as valid.
  for (std::string_view kind : {"thumb", "proxy-720", "A_b", ""}) {
    EXPECT_TRUE(valid_rendition_kind(kind)) << kind;
  }
  for (std::string_view kind : {"a b", "x.y", "a/b", "é", "t\n"}) {
    EXPECT_FALSE(valid_rendition_kind(kind)) << kind;
  }
  // The suffix is added to the whole name: ".thumb" stays and is not replaced as an extension
  // would be.
  EXPECT_EQ(stamp_path("/d/renditions/ver_1.thumb"),
            fs::path("/d/renditions/ver_1.thumb.manifest"));
  EXPECT_EQ(download_id("ver_1"), "down-ver_1");
}

TEST(PartialFiles, TheFileHoldsOnlyTheRangeAtItsPlace) {
  ostravane_testing::TempDir tmp{"ostravane-partial"};
  const auto p = tmp / "part";
  // The temporary stream closes at the end of this statement, so all 100 bytes are in the file
  // before the next call. They must vanish: a range of 3 bytes at 5 leaves a file of 8.
  std::ofstream(p, std::ios::binary) << std::string(100, 'x');
  ASSERT_TRUE(write_partial_file(p, 5, bytes("abc")));
  EXPECT_EQ(read_file(p), std::string(5, '\0') + "abc");
  ASSERT_TRUE(write_partial_file(p, 0, bytes("")));
  EXPECT_EQ(read_file(p), "");
  // The parent folder "no" does not exist and is not created by the write.
  auto missing = write_partial_file(tmp / "no" / "such", 0, bytes("a"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ostravane_types::CoreError::Kind::Io);

  // The file is empty here after the write of no bytes, so the zeros before "hello" come from the
  // positional write alone.
  const int fd = ::open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all_at(fd, bytes("hello"), 2));
  ASSERT_TRUE(write_all_at(fd, bytes(""), 50));  // writes nothing
  ::close(fd);
  // A length of 7 also shows that the empty write at 50 did not extend the file.
  EXPECT_EQ(read_file(p), std::string(2, '\0') + "hello");
  auto bad = write_all_at(-1, bytes("x"), 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ostravane_types::CoreError::Kind::Io);

  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  auto mtime = file_mtime(st);
  ASSERT_TRUE(mtime);
  EXPECT_EQ(*mtime, ostravane_types::DateTime::from_unix(
                        st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)));
}

TEST(PartialFiles, InPlaceARangeChangesOnlyItsOwnBytes) {
  ostravane_testing::TempDir tmp{"ostravane-partial"};
  const auto p = tmp / "copy";
  std::ofstream(p, std::ios::binary) << std::string(10, 'x');
  // Unlike write_partial_file, this keeps the bytes around the range: only offsets 2 and 3 change.
  ASSERT_TRUE(write_range_in_place(p, 2, bytes("ab")));
  EXPECT_EQ(read_file(p), "xxabxxxxxx");
  // The file is 10 long, so offsets 10 and 11 are never written and read as zeros.
  ASSERT_TRUE(write_range_in_place(p, 12, bytes("cd")));  // grows, a hole between
  EXPECT_EQ(read_file(p), std::string("xxabxxxxxx") + std::string(2, '\0') + "cd");
  ASSERT_TRUE(write_range_in_place(p, 0, bytes("")));  // never truncated
  EXPECT_EQ(read_file(p).size(), 14u);
  // Neither made when missing nor written through a link.
  EXPECT_EQ(write_range_in_place(tmp / "missing", 0, bytes("a")).error().kind(),
            ostravane_types::CoreError::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
  // The link's target exists, so the refusal comes from the link itself; the target's first two
  // bytes then show that nothing went through it.
  std::filesystem::create_symlink(p, tmp / "link");
  EXPECT_FALSE(write_range_in_place(tmp / "link", 0, bytes("zz")));
  EXPECT_EQ(read_file(p).substr(0, 2), "xx");
}

TEST(PartialFiles, AWindowFarIntoTheFileLeavesAHoleBeforeIt) {
  ostravane_testing::TempDir tmp{"ostravane-partial"};
  const auto p = tmp / "dest";
  std::ofstream(p, std::ios::binary) << std::string(100, 'x');  // truncated, not kept
  const std::uint64_t start = 64ull << 20;                      // 64 MiB in
  // A value other than zero tells written bytes from a hole, which reads as zeros.
  std::vector<std::uint8_t> window(1 << 20, 0xAB);
  ASSERT_TRUE(write_partial_file(p, start, window));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), start + window.size());
  // The blocks are about the window's, not the file's length (512-byte units).
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 4ull << 20);
  // At least the window's own 1 MiB takes up disk blocks, so the bound above is not met by a file
  // without data.
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, window.size());
  const std::string content = read_file(p);
  EXPECT_EQ(content[0], '\0');
  // Plain char may be signed, and 0xAB would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(content[start]), 0xAB);
  EXPECT_EQ(static_cast<unsigned char>(content.back()), 0xAB);

  // An empty window at the end: the length without data.
  ASSERT_TRUE(write_partial_file(p, 8192, {}));
  // st still holds the numbers of the 65 MiB file, so it is read again; zero blocks then show that
  // the old window is gone.
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8192);
  EXPECT_EQ(st.st_blocks, 0);
  // Offsets past what a file can hold fail as io errors.
  auto huge = write_partial_file(p, ~0ull - 1, bytes("abc"));
  // The offset is 2^64 - 2, so adding the 3 bytes wraps around to 1: an end computed in 64 bits
  // would look small.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), ostravane_types::CoreError::Kind::Io);
}

}  // namespace
}  // namespace ostravane_sync
