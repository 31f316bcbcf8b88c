// Private folders, durable writes and the modification-time refresh.

#include "ostravane_platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/umask.hpp"

namespace ostravane_platform::fs {
namespace {

namespace stdfs = std::filesystem;

struct stat stat_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

std::optional<int> os_code(const Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().io_error() ? r.error().io_error()->os_code : std::nullopt;
}

TEST(PrivateDirs, EveryMissingLevelIsCreatedForItsOwnerOnly) {
  ostravane_testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep));
  for (const auto& p : {dir / "a", dir / "a" / "b", deep}) {
    EXPECT_EQ(stat_of(p).st_mode & 07777, 0700u) << p;
  }
  // Existing folders are fine and keep their mode.
  EXPECT_TRUE(create_private_dirs(deep));
  EXPECT_TRUE(create_private_dirs(dir.path()));
  EXPECT_EQ(stat_of(dir.path()).st_mode & 07777, 0755u);

  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(os_code(create_private_dirs(dir / "file")), ENOTDIR);
  EXPECT_EQ(os_code(create_private_dirs(dir / "file" / "below")), ENOTDIR);
}

TEST(PrivateDirs, MakePrivateDirAlsoClosesAnExistingFolderButRefusesALink) {
  ostravane_testing::TempDir dir;
  auto open = dir / "open";
  stdfs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(make_private_dir(open));
  EXPECT_EQ(stat_of(open).st_mode & 07777, 0700u);
  ASSERT_TRUE(make_private_dir(dir / "new" / "leaf"));
  EXPECT_EQ(stat_of(dir / "new").st_mode & 07777, 0700u);

  // A link planted where the folder should be is not followed, and the
  // folder it names keeps its mode.
  auto elsewhere = dir / "elsewhere";
  stdfs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  stdfs::create_directory_symlink(elsewhere, dir / "link");
  EXPECT_EQ(os_code(make_private_dir(dir / "link")), ENOTDIR);
  EXPECT_EQ(stat_of(elsewhere).st_mode & 07777, 0755u);
}

// Sets an environment variable for the scope, and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PrivateDirs, TheRuntimeFolderIsTheUsersOwnOrRefused) {
  ostravane_testing::TempDir root;
  const auto runtime = root / "runtime";
  const auto temporary = root / "tmp";
  stdfs::create_directory(runtime);
  stdfs::create_directory(temporary);
  ScopedEnv tmpdir("TMPDIR", temporary.string());
  const auto own = temporary / ("ostravane-runtime-" + std::to_string(::geteuid()));

  // A private XDG_RUNTIME_DIR is the folder.
  ::chmod(runtime.c_str(), 0700);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(private_runtime_folder().value(), runtime);
    EXPECT_FALSE(stdfs::exists(own));
  }
  // One that others may enter, a relative one, or none: a 0700 folder of
  // our own under TMPDIR.
  ::chmod(runtime.c_str(), 0755);
  for (const std::string value : {runtime.string(), std::string("relative")}) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(private_runtime_folder().value(), own) << value;
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // Somebody else's link, or a folder open to others, at that name is
  // never used.
  ScopedEnv xdg("XDG_RUNTIME_DIR", "");
  stdfs::remove(own);
  stdfs::create_directory_symlink(runtime, own);
  auto refused = private_runtime_folder();
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().io_error());
  EXPECT_EQ(refused.error().io_error()->os_code, EPERM);
  stdfs::remove(own);
  stdfs::create_directory(own);
  ::chmod(own.c_str(), 0777);
  EXPECT_FALSE(private_runtime_folder());
}

using ostravane_testing::Umask;

TEST(FolderModes, AnOpenUmaskOpensNoFolderToOthers) {
  ostravane_testing::TempDir dir;
  const Umask open(0);
  // Each folder has the mode it is made with, the levels above it are
  // private.
  ASSERT_TRUE(create_dirs(dir / "a" / "b" / "shared", kSharedDirMode));
  EXPECT_EQ(stat_of(dir / "a").st_mode & 07777, 0700u);
  EXPECT_EQ(stat_of(dir / "a" / "b").st_mode & 07777, 0700u);
  EXPECT_EQ(stat_of(dir / "a" / "b" / "shared").st_mode & 07777, 0755u);
  ASSERT_TRUE(create_private_dirs(dir / "p" / "q"));
  EXPECT_EQ(stat_of(dir / "p").st_mode & 07777, 0700u);
  EXPECT_EQ(stat_of(dir / "p" / "q").st_mode & 07777, 0700u);
  ASSERT_TRUE(make_private_dir(dir / "m"));
  EXPECT_EQ(stat_of(dir / "m").st_mode & 07777, 0700u);
  ASSERT_TRUE(make_dir(dir / "n", kSharedDirMode));
  EXPECT_EQ(stat_of(dir / "n").st_mode & 07777, 0755u);
}

TEST(FolderModes, MakeDirTakesAwayWhatIsBeyondItsModeAndAddsNothing) {
  ostravane_testing::TempDir dir;
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {{0777, 0755}, {0775, 0755}, {0757, 0755}, {0700, 0700},
                        {0750, 0750}, {0500, 0500}, {01777, 0755}};
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = dir / std::to_string(n++);
    stdfs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    ASSERT_TRUE(make_dir(folder, kSharedDirMode)) << std::oct << c.before;
    EXPECT_EQ(stat_of(folder).st_mode & 07777, c.after) << std::oct << c.before;
    ::chmod(folder.c_str(), 0700);
  }
  // A stricter umask still takes its bits away from a new folder.
  const Umask strict(077);
  ASSERT_TRUE(make_dir(dir / "strict", kSharedDirMode));
  EXPECT_EQ(stat_of(dir / "strict").st_mode & 07777, 0700u);

  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(os_code(make_dir(dir / "file", kSharedDirMode)), ENOTDIR);
  // A linked folder (a dotfiles checkout, say) is the folder meant: its
  // target is closed like any other.
  auto elsewhere = dir / "elsewhere";
  stdfs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  stdfs::create_directory_symlink(elsewhere, dir / "link");
  EXPECT_TRUE(make_dir(dir / "link", kSharedDirMode));
  EXPECT_EQ(stat_of(elsewhere).st_mode & 07777, 0755u);
  EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
  std::ofstream(dir / "target file") << "x";
  stdfs::create_symlink(dir / "target file", dir / "file link");
  EXPECT_EQ(os_code(make_dir(dir / "file link", kSharedDirMode)), ENOTDIR);
}

// A folder of another user cannot be closed by this one: left as it is when
// only its owner writes to it, refused when anyone else may, whether it is
// named directly or through a link (make_private_dir refuses the link
// first).
TEST(FolderModes, AFolderOfAnotherUserIsRefusedWhenOthersMayWriteToIt) {
  ostravane_testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  constexpr uid_t kOther = 65534;
  {
    const auto probe = dir / "probe";
    stdfs::create_directory(probe);
    if (::chown(probe.c_str(), kOther, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "giving a folder to another user needs root";
    }
  }
  struct Case {
    mode_t mode;
    bool refused;
  };
  const Case cases[] = {{0755, false}, {0700, false}, {0775, true}, {0757, true}, {01777, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const auto folder = dir / ("theirs" + std::to_string(n));
    const auto link = dir / ("link" + std::to_string(n++));
    stdfs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    stdfs::create_directory_symlink(folder, link);
    const std::optional<int> expected =
        c.refused ? std::optional<int>(EPERM) : std::optional<int>();
    EXPECT_EQ(os_code(make_dir(folder, kSharedDirMode)), expected);
    EXPECT_EQ(os_code(make_dir(link, kSharedDirMode)), expected);
    EXPECT_EQ(os_code(make_private_dir(folder)), expected);
    EXPECT_EQ(os_code(make_private_dir(link)), ENOTDIR);
    EXPECT_EQ(stat_of(folder).st_mode & 07777, c.mode);
    EXPECT_EQ(stat_of(folder).st_uid, kOther);
  }
}

TEST(Sync, FilesAndFoldersSyncAndMissingFoldersFail) {
  ostravane_testing::TempDir dir;
  int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  EXPECT_TRUE(full_sync(fd));
  ::close(fd);
  EXPECT_EQ(os_code(full_sync(fd)), EBADF);
  EXPECT_TRUE(sync_dir(dir.path()));
  EXPECT_EQ(os_code(sync_dir(dir / "gone")), ENOENT);
}

TEST(RefreshMtime, MovesTheModificationTimeToNowAndKeepsTheAccessTime) {
  ostravane_testing::TempDir dir;
  auto file = dir / "chunk";
  std::ofstream(file) << "bytes";
  const struct timespec old[2] = {{1'000'000, 0}, {2'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  const auto before = ::time(nullptr);

  ASSERT_TRUE(refresh_mtime(file));
  auto st = stat_of(file);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000);
  EXPECT_GE(st.st_mtim.tv_sec, before);
  EXPECT_LE(st.st_mtim.tv_sec, ::time(nullptr));
  EXPECT_EQ(os_code(refresh_mtime(dir / "gone")), ENOENT);
}

std::string pattern_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return data;
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Writes land whole, also where the kernel takes less at a time (a pipe
// read slowly), and at their offset; a descriptor that cannot write fails
// with its errno.
TEST(WholeWrites, EveryByteLandsOnceInOrderOrTheWriteFails) {
  ostravane_testing::TempDir dir;
  const std::string data = pattern_of(3 * 1024 * 1024 + 17);  // many times a pipe's buffer
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string through;
  std::thread reader([&] {
    through = read_all(fds[0]);
    ::close(fds[0]);
  });
  EXPECT_TRUE(write_all(fds[1], data));
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(through, data);

  const auto file = dir / "at";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all_at(fd, "tail", 1 << 20));
  ASSERT_TRUE(write_all_at(fd, "head", 0));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // pwrite leaves the offset
  const std::string read = read_all(fd);
  ::close(fd);
  ASSERT_EQ(read.size(), (1u << 20) + 4);
  EXPECT_EQ(read.substr(0, 4), "head");
  EXPECT_EQ(read.substr(1 << 20), "tail");
  EXPECT_EQ(read.find_first_not_of('\0', 4), std::size_t{1 << 20});

  const int read_only = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(os_code(write_all(read_only, "x")), EBADF);
  EXPECT_EQ(os_code(write_all_at(read_only, "x", 3)), EBADF);
  ::close(read_only);
}

// A copy takes what is left of the source, from its offset, whether the
// kernel copies it (two files) or a buffer does (from a pipe).
TEST(WholeWrites, ACopyTakesTheRestOfItsSourceInTheKernelOrThroughABuffer) {
  ostravane_testing::TempDir dir;
  const std::string data = pattern_of(5 * 1024 * 1024 + 3);
  const auto source = dir / "source";
  { std::ofstream(source, std::ios::binary) << data; }
  const auto copied_from = [&](int from, const char* name) {
    const auto target = dir / name;
    const int to = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(to, 0);
    auto count = copy_all(from, to);
    ::lseek(to, 0, SEEK_SET);
    std::string out = read_all(to);
    ::close(to);
    EXPECT_TRUE(count) << name;
    EXPECT_EQ(count.value_or(0), out.size()) << name;
    return out;
  };
  const int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::lseek(file, 1000, SEEK_SET), 1000);
  EXPECT_EQ(copied_from(file, "from-file"), data.substr(1000));
  ::close(file);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    EXPECT_TRUE(write_all(fds[1], data));
    ::close(fds[1]);
  });
  EXPECT_EQ(copied_from(fds[0], "from-pipe"), data);
  writer.join();
  ::close(fds[0]);

  const int write_only = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  const int to = ::open((dir / "never").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  auto failed = copy_all(write_only, to);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().io_error()->os_code, EBADF);
  EXPECT_EQ(copy_range(write_only, 0, to, 0, 10).error().io_error()->os_code, EBADF);
  ::close(write_only);
  ::close(to);
}

// A range lands at its own offset of the target, around what the target
// held, and is shorter only where the source ends; a target without
// offsets (a pipe) is refused, never written somewhere else.
TEST(WholeWrites, ARangeLandsAtItsOffsetAndStopsAtTheSourcesEnd) {
  ostravane_testing::TempDir dir;
  const std::string data = pattern_of(3 * 1024 * 1024 + 5);
  const auto source = dir / "source";
  { std::ofstream(source, std::ios::binary) << data; }
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  const auto target = dir / "target";
  const int to = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(to, 0);
  ASSERT_TRUE(write_all_at(to, std::string(4 << 20, 'x'), 0));
  const std::uint64_t at = (1 << 20) + 3;
  auto copied = copy_range(from, static_cast<off_t>(at), to, static_cast<off_t>(at), 2 << 20);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 2u << 20);
  EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 0);
  EXPECT_EQ(::lseek(to, 0, SEEK_CUR), 0);
  const std::string read = read_all(to);
  ASSERT_EQ(read.size(), 4u << 20);
  EXPECT_EQ(read.substr(0, at), std::string(at, 'x'));
  EXPECT_EQ(read.substr(at, 2 << 20), data.substr(at, 2 << 20));
  EXPECT_EQ(read.substr(at + (2 << 20)), std::string((4 << 20) - at - (2 << 20), 'x'));
  // Past the source's end: what there is.
  auto tail = copy_range(from, static_cast<off_t>(data.size() - 5), to, 0, 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, 5u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string through;
  std::thread reader([&] {
    through = read_all(fds[0]);
    ::close(fds[0]);
  });
  auto piped = copy_range(from, 10, fds[1], 0, 1 << 20);
  ::close(fds[1]);
  reader.join();
  ::close(from);
  ::close(to);
  EXPECT_FALSE(piped);
  EXPECT_EQ(piped.error().io_error()->os_code, ESPIPE);
}

}  // namespace
}  // namespace ostravane_platform::fs
