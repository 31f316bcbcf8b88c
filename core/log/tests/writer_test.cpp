#include "ostravane_log/writer.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "test_support.hpp"

namespace ostravane_log {
namespace {

using testing::in_child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string near_full(8'388'600, 'x');  // 8 bytes short of the threshold

struct RotationCase {
  const char* what;
  std::vector<std::string> writes;
  std::string log;      // the file afterwards
  std::string rotated;  // the ".1" file afterwards
  bool begun_anew;      // the log is a file the writer made
};

TEST(LogWriter, RotatesOnlyWhenAWriteWouldPassEightMebibytes) {
  const std::vector<RotationCase> cases = {
      {"a write to exactly 8 MiB stays",
       {"1234567\n"},
       near_full + "1234567\n",
       "previous\n",
       false},
      {"one byte more moves the file to .1 first", {"12345678\n"}, "12345678\n", near_full, true},
      {"the bytes written count too", {"1234567\n", "\n"}, "\n", near_full + "1234567\n", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto path = tmp.path() / "app.log";
    write_file(path, near_full);
    write_file(tmp.path() / "app.log.1", "previous\n");
    auto writer = LogWriter::open(path);
    ASSERT_TRUE(writer) << c.what;
    for (const auto& w : c.writes) EXPECT_EQ((*writer)->write(w), w.size()) << c.what;
    EXPECT_TRUE(read_file(path) == c.log)
        << c.what << ": log holds " << read_file(path).size() << " bytes";
    EXPECT_TRUE(read_file(tmp.path() / "app.log.1") == c.rotated)
        << c.what << ": .1 holds " << read_file(tmp.path() / "app.log.1").size() << " bytes";
    if (c.begun_anew) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    }
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// The rotated file a rotation replaces is held across the rename and let
// go after it, off the writing thread: nothing of it may stay open.
TEST(LogWriter, TheReplacedRotatedFileIsLetGo) {
  TempDir tmp;
  auto path = tmp.path() / "app.log";
  write_file(path, near_full);
  write_file(tmp.path() / "app.log.1", "previous\n");
  auto writer = LogWriter::open(path);
  ASSERT_TRUE(writer);
  const auto before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE((*writer)->write_all(std::string(LogWriter::rotate_above, 'y')));
  }
  EXPECT_TRUE(ostravane_testing::eventually([&] { return open_descriptors() == before; }))
      << open_descriptors() << " open, " << before << " before";
  EXPECT_EQ(read_file(path).size(), LogWriter::rotate_above);
}

TEST(LogWriter, ARemovedFileIsBegunAfreshAtRotation) {
  TempDir tmp;
  auto path = tmp.path() / "app.log";
  write_file(path, near_full);
  auto writer = LogWriter::open(path);
  ASSERT_TRUE(writer);
  std::filesystem::remove(path);
  EXPECT_TRUE((*writer)->write_all("after removal\n"));
  EXPECT_EQ(read_file(path), "after removal\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app.log.1"));
}

TEST(LogWriter, AFailedReopenKeepsWritingTheOldFileAndRetriesAtTheNextWrite) {
  TempDir tmp;
  auto path = tmp.path() / "app.log";
  write_file(path, near_full);
  // In a child: it runs out of file descriptors on purpose.
  in_child([&] {
    auto writer = LogWriter::open(path);
    if (!writer) return std::string();
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none_left = saved;
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none_left);
    (void)(*writer)->write_all("first\n");  // renamed, not reopened: goes on in the old file
    ::setrlimit(RLIMIT_NOFILE, &saved);
    (void)(*writer)->write_all("second\n");  // the count was left as it was: rotates now
    return std::string();
  });
  EXPECT_TRUE(read_file(tmp.path() / "app.log.1") == near_full + "first\n");
  EXPECT_EQ(read_file(path), "second\n");
}

}  // namespace
}  // namespace ostravane_log
