/*
 * Runs real child processes, nearly all of them /bin/sh scripts, and checks what they print, how
 * they end and which processes remain. A test builds a ProcessSpec, spawns it, reads the child's
 * pipes and then collects its status. What a child sees of itself is checked by the script and
 * printed, so one string comparison covers several properties. The tests rely on Linux's /proc for
 * open descriptors, process groups and zombies. Effects with no handle to wait on are polled with
 * eventually().
 */
#include "ostravane_platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_platform {
namespace {

using namespace std::chrono_literals;
using ostravane_testing::eventually;
using ostravane_testing::TempDir;

// The "sh" after the script becomes $0, so `more` starts at $1: with {"one two"} the script sees
// $1 as "one two", its space intact.
ProcessSpec shell(std::string script, std::vector<std::string> more = {}) {
  ProcessSpec spec;
  spec.path = "/bin/sh";
  spec.arguments = {"-c", std::move(script), "sh"};
  spec.arguments.insert(spec.arguments.end(), more.begin(), more.end());
  return spec;
}

// The bound of 1 << 20 bytes is far above what these scripts print. The overflow and timeout flags
// are dropped here.
std::string all_output(ChildProcess& child) {
  return child.read_all(ChildProcess::Stream::output, 1 << 20).bytes;
}

// Whether a process of that id still exists (a zombie counts).
bool exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcessTest, GetsItsArgumentsEnvironmentAndFolderAndNothingElse) {
  TempDir dir;
  // A descriptor of ours that stays open across exec: the child still must
  // not get it.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, which the child does have, so only a number from
  // 3 up can show a leak.
  ASSERT_GE(leaked, 3);
  // `cat` returns only once stdin is at its end, so a child left with an open stdin would hang
  // here. Fields 1 and 5 of /proc/$$/stat are the shell's process id and its group id; they are
  // equal only for a group leader.
  auto spec = shell(
      "printf '%s|%s|%s|%s\\n' \"$1\" \"$FOO\" \"$(pwd)\" \"${HOME-unset}\"; "
      "test -e /proc/self/fd/" +
          std::to_string(leaked) +
          " && echo leaked || echo closed; "
          "cat; echo \"stdin-ended\"; "
          "echo oops >&2; "
          "read pid pgid <<EOF\n$(cut -d' ' -f1,5 /proc/$$/stat)\nEOF\n"
          "test \"$pid\" = \"$pgid\" && echo leader; exit 3",
      {"one two"});
  // HOME is left out on purpose: the script prints "unset" only if this list replaces our
  // environment instead of adding to it. PATH is needed to find cat and cut.
  spec.environment = std::vector<std::string>{"FOO=bar baz", "PATH=/usr/bin:/bin"};
  spec.working_directory = dir.path();
  spec.error = ProcessSpec::Output::pipe;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error().text;
  // Output is read to its end before the error pipe is touched. That works because "oops" fits in
  // the pipe's buffer; a script writing much more there would block.
  EXPECT_EQ(all_output(*child),
            "one two|bar baz|" + dir.path().string() + "|unset\nclosed\nstdin-ended\nleader\n");
  EXPECT_EQ(child->read_all(ChildProcess::Stream::error, 1024).bytes, "oops\n");
  EXPECT_EQ(child->wait(), 3);
  // The second wait() must answer from the stored status, as the process can be collected only
  // once.
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->termination_status(), 3);
  EXPECT_FALSE(child->running());
  ::close(leaked);
}

TEST(ChildProcessTest, AFailureToStartIsTheErrnoAndItsText) {
  TempDir dir;
  const auto not_executable = dir / "plain";
  // A file made by ofstream has no execute bit, hence EACCES although its content is a script.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path path;
    std::filesystem::path folder;
    int code;
  };
  // In the last case the program exists, so ENOENT can only come from the working directory.
  for (const Case& c : {Case{dir / "missing", {}, ENOENT}, Case{not_executable, {}, EACCES},
                        Case{"/bin/true", dir / "no-such-folder", ENOENT}}) {
    ProcessSpec spec;
    spec.path = c.path;
    spec.working_directory = c.folder;
    auto child = ChildProcess::spawn(spec);
    ASSERT_FALSE(child) << c.path;
    EXPECT_EQ(child.error().code, c.code) << c.path;
    EXPECT_EQ(child.error().text, std::strerror(c.code));
  }
}

TEST(ChildProcessTest, LinesAreBoundedAndALongOneIsSkippedToItsEnd) {
  // The 100000 bytes exceed both the 64-byte bound and a default Linux pipe buffer, so the reader
  // must keep discarding for the child to get on. The bare `echo` ends the long line, which leaves
  // "after" whole.
  auto child = ChildProcess::spawn(
      shell("echo short; head -c 100000 /dev/zero | tr '\\0' x; echo; echo after; printf last"));
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  while (auto line = child->read_line(64)) lines.push_back(*line);
  // "last" has no line break and is still returned, as it is within the bound.
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "after", "last"}));
  EXPECT_EQ(child->wait(), 0);

  // A too-long last line without a break is dropped too.
  auto tail = ChildProcess::spawn(shell("echo a; head -c 200 /dev/zero | tr '\\0' y"));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->read_line(64), "a");
  EXPECT_EQ(tail->read_line(64), std::nullopt);
}

TEST(ChildProcessTest, WholeReadsKeepTheHeadOrTheTailWithinTheirBound) {
  const std::string script = "for i in 1 2 3 4 5 6 7 8 9; do printf $i; done";
  auto head = ChildProcess::spawn(shell(script));
  ASSERT_TRUE(head);
  const auto first = head->read_all(ChildProcess::Stream::output, 4);
  EXPECT_EQ(first.bytes, "1234");
  EXPECT_TRUE(first.overflowed);

  auto tail = ChildProcess::spawn(shell(script));
  ASSERT_TRUE(tail);
  // With the last argument true the newest bytes are kept: of "123456789" with a bound of 4,
  // "6789" instead of "1234".
  const auto last = tail->read_all(ChildProcess::Stream::output, 4, true);
  EXPECT_EQ(last.bytes, "6789");
  EXPECT_TRUE(last.overflowed);
  EXPECT_FALSE(last.timed_out);
  EXPECT_EQ(tail->wait(), 0);
}

TEST(ChildProcessTest, AHangingChildIsCutOffAtItsDeadlineAndItsGroupEnds) {
  // The shell's own child (the grandchild) is in the group as well.
  auto child = ChildProcess::spawn(shell("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child);
  const auto grandchild = std::stoi(*child->read_line(32));
  // The shell and its sleep both hold the pipe open, so there is no end of output and only the
  // deadline can end this read.
  const auto read =
      child->read_all(ChildProcess::Stream::output, 1024, false, ProcessClock::now() + 100ms);
  EXPECT_TRUE(read.timed_out);
  // A timed-out read or wait leaves the child alone; ending it takes the explicit terminate()
  // below.
  EXPECT_TRUE(child->running());
  EXPECT_EQ(child->wait_until(ProcessClock::now() + 50ms), std::nullopt);
  child->terminate();
  EXPECT_EQ(child->wait(), 128 + SIGTERM);
  // The signal's own number, apart from an exit with status 128 + n.
  EXPECT_EQ(child->termination_status(), SIGTERM);
  // Once its parent is gone the grandchild is collected by another process, at a time we don't
  // control, hence the polling. Had only the shell been signalled, sleep would live on for its 60
  // seconds.
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }));

  auto stubborn = ChildProcess::spawn(shell("trap '' TERM; echo ready; while :; do :; done"));
  ASSERT_TRUE(stubborn);
  // Reading "ready" first proves that the trap is in place before the signal is sent.
  EXPECT_EQ(stubborn->read_line(32), "ready");
  stubborn->kill();
  EXPECT_EQ(stubborn->wait_until(ProcessClock::now() + 10s), 128 + SIGKILL);
  EXPECT_EQ(stubborn->termination_status(), SIGKILL);
}

TEST(ChildProcessTest, AChildLeftBehindIsKilledAndCollected) {
  pid_t pid = -1;
  {
    // `exec` turns the shell into sleep, so the pid is that of the sleeping process itself.
    auto child = ChildProcess::spawn(shell("exec sleep 60"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Checked without polling: the destructor must have both killed and collected the child before
  // it returned, since a zombie would still count.
  EXPECT_FALSE(exists(pid));
}

TEST(ChildProcessTest, ADetachedChildIsReapedWhenItEnds) {
  TempDir dir;
  ProcessSpec spec = shell("echo ran > \"$1\"", {(dir / "mark").string()});
  spec.output = ProcessSpec::Output::null;
  auto pid = ChildProcess::spawn_detached(spec);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "mark"); }));
  // A zombie keeps its /proc entry until somebody collects it.
  EXPECT_TRUE(eventually([&] { return !exists(*pid); }));

  // Detaching doesn't hide a failed start: the errno still reaches the caller.
  spec.path = dir / "missing";
  EXPECT_EQ(ChildProcess::spawn_detached(spec).error().code, ENOENT);
}

TEST(ChildProcessTest, FindsAnExecutableOnAPathValue) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::ofstream(dir / "a" / "tool") << "";  // not executable
  std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  // The entries are a relative one, a folder whose "tool" can't be executed, an empty one and the
  // folder with the match; the search has to get past the first three.
  const std::string path = "relative:" + (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(find_in_path("tool", path), dir / "b" / "tool");
  EXPECT_EQ(find_in_path("other", path), std::nullopt);
  // dir/b/tool does exist, but a name with a slash is not looked up.
  EXPECT_EQ(find_in_path("b/tool", dir.path().string()), std::nullopt);
}

}  // namespace
}  // namespace ostravane_platform
