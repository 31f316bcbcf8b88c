// The partial read's file: the window's bytes at their offsets, holes
// before them, the length set, an existing file truncated.

#include "ostravane_core/partial_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_core {
namespace {

// Binary mode keeps the bytes as stored, and a hole reads back as zeros. A path that cannot be
// opened gives an empty string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PartialFile, WritesTheWindowAtItsOffsetAndLeavesAHoleBefore) {
  ostravane_testing::TempDir tmp("ostravane-partial");
  const std::string path = (tmp / "dest").string();
  { std::ofstream(path) << std::string(100, 'x'); }  // truncated, not kept

  const std::uint64_t start = 64ull << 20;  // 64 MiB in
  std::vector<std::uint8_t> bytes(1 << 20, 0xAB);
  // The third argument is the file's whole length, not the window's: 64 MiB + 1 MiB = 65 MiB, so
  // the file ends where the window does.
  ASSERT_TRUE(write_partial_file(path, start, start + bytes.size(), bytes));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), start + bytes.size());
  // About the window's blocks, not the file's length (512-byte units).
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 4ull << 20);
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, bytes.size());
  const std::string content = read_all(path);
  // Byte 0 held 'x' before the call, so a zero here shows both that the old content went and that
  // the gap reads as zeros.
  EXPECT_EQ(content[0], '\0');
  EXPECT_EQ(static_cast<unsigned char>(content[start]), 0xAB);
  EXPECT_EQ(static_cast<unsigned char>(content.back()), 0xAB);
}

TEST(PartialFile, AnEmptyWindowAtTheEndLeavesALengthWithoutData) {
  ostravane_testing::TempDir tmp("ostravane-partial");
  const std::string path = (tmp / "dest").string();
  // With no bytes to write, no write can extend the file: the 8192 must come from setting the
  // length itself.
  ASSERT_TRUE(write_partial_file(path, 8192, 8192, {}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8192);
  EXPECT_EQ(st.st_blocks, 0);
  // The umask can only be read by replacing it, so the lambda sets 0 and puts the old one back at
  // once. With a umask of 022 the expected mode is 0644.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  // Nothing at all: an empty file.
  ASSERT_TRUE(write_partial_file(path, 0, 0, {}));
  EXPECT_EQ(read_all(path), "");
}

TEST(PartialFile, FailuresAreIoWithTheSystemsMessage) {
  ostravane_testing::TempDir tmp("ostravane-partial");
  auto missing = write_partial_file((tmp / "no" / "dest").string(), 0, 1, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ostravane_types::CoreError::Kind::Io);
  EXPECT_NE(missing.error().to_string().find("No such file"), std::string::npos)
      << missing.error().to_string();
  // The directory exists this time, so the length is what fails: 2^64 - 1 does not fit the signed
  // type that file sizes use.
  auto huge = write_partial_file((tmp / "dest").string(), 0, ~0ull, {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), ostravane_types::CoreError::Kind::Io);
}

}  // namespace
}  // namespace ostravane_core
