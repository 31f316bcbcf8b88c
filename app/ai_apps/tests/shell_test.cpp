// The login-shell runner against fake programs that only the temporary
// home's .profile puts on PATH.

#include "ostravane_app/shell.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

using testing::EnvVar;
using testing::FakeTools;
using Words = std::vector<std::string>;

// A `count` of zero or less gives an empty text.
std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Signal 0 only probes. A process that has ended but is not yet reaped still has its pid, so this
// turns true only after the reaping; any error other than ESRCH counts as still there.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Answers 0 when the file is missing or does not start with a number. Callers check for that
// first, because kill() takes pid 0 as the caller's own process group.
pid_t pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(ShellTest, RunAnswersTheTrimmedOutputOrAFailureWithItsEnd) {
  ostravane_platform::set_text_locale("en");
  FakeTools tools;
  // Stands in the codex case as the ninth word and is then searched for in every failure's
  // description, which must not repeat it.
  const std::string address = "https://ostravane.test/mcp";
  // 100 plain letters, then 300 letters each with a combining accent.
  const std::string accented = repeated("e\xCC\x81", 300);
  // Status 1 with nothing printed: the failure has to fall back to "no details".
  tools.answer("claude", "mcp", "add", "1");
  // Each accented letter is 3 bytes and 2 code points, so the 300 expected ones are 900 bytes. A
  // limit counted in bytes or code points would keep fewer, and one that did not trim first would
  // spend a character on the line end.
  tools.answer("codex", "mcp", "add", "1", repeated("a", 100) + accented + "\n");
  tools.answer("claude", "mcp", "list", "0", "  listed\n\n");
  tools.answer("codex", "mcp", "list", "big");
  struct Case {
    const char* name;
    Words words;
    std::optional<std::string> output;  // on success
    std::string failure;                // the description otherwise
  };
  // The expected failures name the first three words only: "claude mcp add --scope user" is told
  // as "claude mcp add", while the `sh -c` cases show their whole script because it is the third
  // word.
  const Case cases[] = {
      {"the trimmed output", {"claude", "mcp", "list"}, "listed", ""},
      {"no output",
       {"claude", "mcp", "add", "--scope", "user"},
       {},
       "claude mcp add didn't finish: no details"},
      {"the last 300 characters, and no ninth word",
       {"codex", "mcp", "add", "a", "b", "c", "d", "e", address},
       {},
       "codex mcp add didn't finish: " + accented},
      {"standard error shares the pipe", {"sh", "-c", "echo ' problem ' >&2"}, "problem", ""},
      {"output that is not UTF-8",
       {"sh", "-c", "printf 'bad \\377'; exit 3"},
       {},
       "sh -c printf 'bad \\377'; exit 3 didn't finish: no details"},
      {"a signal",
       {"sh", "-c", "echo dying; kill -9 $$"},
       {},
       "sh -c echo dying; kill -9 $$ didn't finish: dying"},
      {"a missing program", {"nonexistent-tool", "x"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Shell::run_now(c.words);
    if (c.output) {
      ASSERT_TRUE(result.has_value()) << result.error().description();
      EXPECT_EQ(*result, *c.output);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    if (c.failure.empty()) {
      // The shell's own complaint is the detail.
      EXPECT_NE(result.error().description().find("nonexistent-tool"), std::string::npos)
          << result.error().description();
    } else {
      EXPECT_EQ(result.error().description(), c.failure);
    }
    // Reached by the failing cases only, since a success has already continued the loop.
    EXPECT_EQ(result.error().description().find(address), std::string::npos);
  }
  // A Failure built by hand is cut as well, 400 letters to 300, so the limit does not depend on
  // how the command was run.
  EXPECT_EQ(Shell::Failure({"a"}, std::string(400, 'x')).output, std::string(300, 'x'));

  // 2 MiB of output: the last 1 MiB is kept and the command still ends.
  const auto big = Shell::run_now({"codex", "mcp", "list"});
  ASSERT_TRUE(big.has_value());
  // The output is all "x", so trimming takes nothing away and the size is exactly the limit.
  EXPECT_EQ(big->size(), Shell::kRunOutputLimit);

  // The words reach the program as they were, one argument each.
  const Words odd = {"claude",          "mcp",         "echo",        "two words",
                     "it's \"quoted\"", "$HOME $(id)", "back\\slash", ""};
  // No answer is scripted for "mcp echo", so the fake logs its arguments and exits 0.
  ASSERT_TRUE(Shell::run_now(odd).has_value());
  const auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  // The log holds one argument per line, so these words must contain no line break and none may be
  // "==". The empty last word comes back from a blank line.
  EXPECT_EQ(calls.back(), odd);

  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_NE(Shell::run_now({"claude", "mcp", "add"}).error().description(),
            "claude mcp add didn't finish: no details");
  // The tests after this one compare English descriptions too.
  ostravane_platform::set_text_locale("en");
}

TEST(ShellTest, WhichAnswersOnlyAPathTheLoginShellFinds) {
  FakeTools tools;
  // Names the shell knows only as an alias or a function.
  std::ofstream(tools.home() / ".profile", std::ios::app) << "alias ghost='ls'\nphantom() { :; }\n";
  EXPECT_EQ(Shell::which("claude"), (tools.bin() / "claude").string());
  EXPECT_EQ(Shell::which("codex"), (tools.bin() / "codex").string());
  // "cd" is a builtin: the shell could run it, yet it has no path to answer.
  for (const char* none : {"ghost", "phantom", "cd", "no-such-program"})
    EXPECT_EQ(Shell::which(none), std::nullopt) << none;
  // The test's own PATH does not have the fakes: only the login shell does.
  EXPECT_EQ(std::string(std::getenv("PATH")).find(tools.bin().string()), std::string::npos);
}

TEST(ShellTest, TheShellIsSHELLElseTheAccountsOneAndNeverOneThatCannotRunTheCommand) {
  FakeTools tools;
  // The entry may be overwritten by a later getpwuid call; the cases below keep their own copy of
  // its shell.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  struct Case {
    std::optional<std::string> shell;
    std::string program;
  };
  // An empty SHELL is not the same as an unset one: it stays empty, and only the unset one falls
  // back to the account's shell.
  const Case cases[] = {
      {"/bin/sh", "/bin/sh"},  {std::nullopt, entry->pw_shell}, {"/usr/bin/fish", "/bin/sh"},
      {"/bin/csh", "/bin/sh"}, {"/usr/bin/tcsh", "/bin/sh"},    {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell.value_or("(unset)"));
    // Lives for one round, then puts back the shell that FakeTools had set.
    EnvVar shell("SHELL", c.shell);
    EXPECT_EQ(Shell::program(), c.program);
    if (c.program.empty()) {
      // Used unchanged: it does not start.
      const auto result = Shell::run_now({"claude", "mcp", "list"});
      ASSERT_FALSE(result.has_value());
      EXPECT_FALSE(result.error().started);
      EXPECT_EQ(Shell::which("claude"), std::nullopt);
    } else {
      // Nothing is scripted here, so the fake exits 0 once the shell has read .profile and found
      // it.
      EXPECT_TRUE(Shell::run_now({"claude", "mcp", "list"}).has_value());
    }
  }
}

TEST(ShellTest, AProfileThatReadsInputOrACommandThatNeverEndsStillEnds) {
  FakeTools tools;
  // Added after the PATH lines, so the fakes can still be found if the shell gets past the read.
  std::ofstream(tools.home() / ".profile", std::ios::app) << "read answer\n";
  EXPECT_EQ(Shell::run_now({"sh", "-c", "echo ran"}), "ran");
  EXPECT_EQ(Shell::which("claude"), (tools.bin() / "claude").string());

  // A command that never ends fails with what it printed once its limit is
  // past, and nothing of its process group is left.
  const auto pid_file = tools.home() / "hang.pid";
  const auto started = std::chrono::steady_clock::now();
  // The inner shell writes its own pid and then becomes the sleep through exec, so the file names
  // a grandchild of the login shell. Ending just the direct child would leave it running.
  const auto result = Shell::run_now(
      {"sh", "-c", "echo waiting; sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 1000'"},
      std::chrono::milliseconds(500));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().output, "waiting");
  // Far above the 500 ms limit and far below the 1000 s sleep, so a slow machine passes and a run
  // that waits for the sleep does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const pid_t sleeper = pid_in(pid_file);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(ostravane_testing::eventually([&] { return gone(sleeper); }));

  EXPECT_EQ(Shell::which("codex", std::chrono::milliseconds(500)), tools.bin().string() + "/codex");
  // Has to come last: from here on every login shell in this home stalls in its profile before it
  // reaches the command.
  std::ofstream(tools.home() / ".profile", std::ios::app) << "sleep 1000\n";
  EXPECT_EQ(Shell::which("codex", std::chrono::milliseconds(300)), std::nullopt);
}

TEST(ShellTest, ALaunchedCommandRunsOnAndLeavesNoZombie) {
  FakeTools tools;
  // The pid is written to a ".part" file and then renamed, so once this name exists its content is
  // complete.
  const auto pid_file = tools.home() / "launched.pid";
  Shell::launch({"sh", "-c",
                 "echo $$ > " + pid_file.string() + ".part; mv " + pid_file.string() + ".part " +
                     pid_file.string()});
  ASSERT_TRUE(ostravane_testing::eventually([&] { return std::filesystem::exists(pid_file); }));
  const pid_t pid = pid_in(pid_file);
  ASSERT_GT(pid, 0);
  // An unreaped child would still answer the probe, so this fails for a zombie as well as for a
  // process that runs on.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return gone(pid); }));
}

TEST(ShellTest, RunIsAwaitedOffTheMainThread) {
  ostravane_testing::qt_application();
  FakeTools tools;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  tools.answer("claude", "mcp", "add", "2", "refused");
  std::optional<std::string> answer;
  // The coroutine gets pointers to both results as arguments, not captures: its lambda is a
  // temporary that dies with the statement, while arguments live in the coroutine's frame.
  std::optional<std::string> failure;
  // (The words come in as arguments: g++ 12 cannot build a braced list of
  // texts inside a coroutine.)
  spawn_main(*main,
             [](Words fine, Words failing, std::optional<std::string>* answer,
                std::optional<std::string>* failure) -> boost::asio::awaitable<void> {
               *answer = co_await Shell::run(std::move(fine));
               // The awaited form throws its Failure, where run_now hands it back in the result.
               try {
                 co_await Shell::run(std::move(failing));
               } catch (const Shell::Failure& f) {
                 *failure = f.description();
               }
             }(Words{"sh", "-c", "echo fine"}, Words{"claude", "mcp", "add"}, &answer, &failure));
  // `failure` is set last, after `answer`, so waiting for it alone covers both commands.
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return failure.has_value(); }));
  EXPECT_EQ(answer, "fine");
  EXPECT_EQ(failure, "claude mcp add didn't finish: refused");
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
