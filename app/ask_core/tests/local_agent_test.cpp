// The local agents' programs through small stand-ins: finding them, their
// sign-in script and state, their working folder and removing their
// sessions. The agent is testing/fake_agent installed as "claude" and
// "codex"; the login shell and the terminal are scripts of the test's own.

#include "ostravane_app/local_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_app/ask_services.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using LocalAgent::Kind;
using nlohmann::json;
using ostravane_testing::eventually;
using ostravane_testing::file_mode;
using ostravane_testing::read_file;
using ostravane_testing::TempDir;
using ostravane_testing::write_file;
using namespace std::chrono_literals;

// Records its arguments, then answers as FAKE_SHELL says: a path (with
// blanks around it), a greeting before the path, nothing, an alias text,
// or never.
constexpr const char* kFakeShell = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_SHELL_RECORD"
case "$FAKE_SHELL" in
  path) printf '  %s\n\n' "$FAKE_SHELL_ANSWER" ;;
  greeting) echo "Welcome back!"; echo "$FAKE_SHELL_ANSWER" ;;
  alias) echo "claude: aliased to npx claude" ;;
  hang) exec sleep 1000 ;;
esac
)";

// The parent folders are made first, since writing a file doesn't create them. owner_all replaces
// the mode, so the result is 0700 whatever the umask was, and the script can be started directly.
void executable(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// A missing file gives an empty list rather than an error: the stream fails to open and the first
// getline ends the loop. The tests rely on this to read "no record yet" as zero runs.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fixture that keeps a whole home, runtime folder, shell and scenario under one temporary root.
// The settings fields do nothing by themselves: install() copies them into the services, so a test
// that changes one must call install() again before it asks LocalAgent anything.
class LocalAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directory(runtime);
    // Set outright to 0700, so the umask plays no part; the sign-in test later expects the folder
    // still to have this mode.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    executable(shell, kFakeShell);
    // What the login shell answered is kept between calls, beyond one fixture, so each test starts
    // and ends by dropping it.
    LocalAgent::forget_located();
    install();
  }
  void TearDown() override {
    // The installed services hold a pointer to this fixture's workspace, so they are replaced
    // while that member still exists.
    AskServices::install({});
    LocalAgent::forget_located();
  }

  // The services over the test's folders, with `extra` environment entries.
  void install(std::vector<std::string> extra = {}) {
    // Built from the current values of shell_mode, shell_answer and status_hangs. Everything not
    // set here keeps the default of AskServices.
    AskServices services;
    services.home = home;
    std::vector<std::string> environment = {"HOME=" + home.string(),
                                            "PATH=/usr/bin:/bin",
                                            "OSTRAVANE_FAKE_AGENT=" + scenario.string(),
                                            "FAKE_SHELL_RECORD=" + shell_record.string(),
                                            "FAKE_SHELL=" + shell_mode,
                                            "FAKE_SHELL_ANSWER=" + shell_answer};
    // The extra entries come after the fixed ones, as further NAME=value strings; nothing is
    // replaced or checked for duplicates.
    environment.insert(environment.end(), extra.begin(), extra.end());
    services.environment = environment;
    services.data_folder = root / "data";
    services.runtime_folder = runtime;
    services.shell = shell;
    services.workspace = &workspace;
    // Only a helper that never ends is cut off soon; one that ends keeps the
    // engine's own limit, so that a loaded machine never cuts it off.
    services.shell_limit = shell_mode == "hang" ? 300ms : AskServices{}.shell_limit;
    // Same rule as for the shell: 300 ms only when the scenario makes the status command hang,
    // otherwise the default limit.
    services.status_limit = status_hangs ? 300ms : AskServices{}.status_limit;
    AskServices::install(std::move(services));
  }

  // The fake agent installed at `path` (a link: its name is what it plays).
  fs::path agent(const fs::path& path) {
    // create_symlink throws if the path is already there, so a test installs an agent at a given
    // path once.
    fs::create_directories(path.parent_path());
    fs::create_symlink(OSTRAVANE_FAKE_AGENT_PROGRAM, path);
    return path;
  }
  // Adds to the scenario file instead of starting it anew, so replies for several programs and
  // commands stay side by side, and a second reply to the same command replaces the first. A call
  // for codex and delete, for example, gives {"record": ..., "codex": {"delete": reply}}.
  void answer(const std::string& program, const std::string& command, json reply) {
    json s = fs::exists(scenario) ? json::parse(read_file(scenario)) : json::object();
    s["record"] = record.string();
    s[program][command] = std::move(reply);
    write_file(scenario, s.dump());
  }
  // The record holds one JSON object per line, one for each run of the fake agent, so the size of
  // the result is the number of runs.
  std::vector<json> records() const {
    std::vector<json> out;
    for (const auto& line : lines_of(record)) out.push_back(json::parse(line));
    return out;
  }
  // The fake shell appends its line before it looks at its mode, so a shell that hangs and is cut
  // off is counted as well.
  std::size_t shells_started() const { return lines_of(shell_record).size(); }

  // Must stay the first member: the paths below are initialised from it in order of declaration,
  // and it is destroyed after them.
  TempDir root{"ostravane-agents"};
  fs::path home = root / "home";
  fs::path runtime = root / "run";
  fs::path shell = root / "bin" / "fake-shell";
  fs::path shell_record = root / "shell-record";
  fs::path scenario = root / "scenario.json";
  fs::path record = root / "agent-record.jsonl";
  // Matches no branch of the fake shell's case, so the shell prints nothing and ends with status
  // 0.
  std::string shell_mode = "nothing";
  std::string shell_answer;
  bool status_hangs = false;  // the agent's status command never ends
  // Keeps the scripts it is asked to open in terminal_scripts instead of starting a terminal.
  ostravane_platform::RecordingWorkspace workspace;
};

TEST_F(LocalAgentTest, LocateTriesTheFixedFoldersThenAsksTheLoginShellOnce) {
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> executables;  // under the home folder
    std::vector<std::string> plain_files;  // under the home folder, not executable
    std::string shell_mode;
    std::string shell_answer;
    std::optional<std::string> first;  // under the home folder when relative
    std::optional<std::string> second;
    std::size_t shells;  // started over both calls
  };
  // The cases with a program in a fixed folder use a hanging shell, so asking it needlessly would
  // show in the count. Of the shell's answers only a lone path is taken. An unusable answer is
  // remembered as none, so one shell serves both calls; a shell that was cut off gave no answer,
  // so the second call starts another and the count is 2.
  const Case cases[] = {
      {"~/.local/bin wins over ~/.bun/bin",
       Kind::codex,
       {".local/bin/codex", ".bun/bin/codex"},
       {},
       "hang",
       "",
       ".local/bin/codex",
       ".local/bin/codex",
       0},
      {"a file that is not executable is skipped",
       Kind::codex,
       {".bun/bin/codex"},
       {".local/bin/codex"},
       "hang",
       "",
       ".bun/bin/codex",
       ".bun/bin/codex",
       0},
      {"codex is looked for in ~/.claude/local too",
       Kind::codex,
       {".claude/local/codex"},
       {},
       "hang",
       "",
       ".claude/local/codex",
       ".claude/local/codex",
       0},
      {"the shell's path is kept: a second call starts no shell",
       Kind::claude_code,
       {},
       {},
       "path",
       "/elsewhere/bin/claude",
       "/elsewhere/bin/claude",
       "/elsewhere/bin/claude",
       1},
      {"an alias text is none, and kept",
       Kind::claude_code,
       {},
       {},
       "alias",
       "",
       std::nullopt,
       std::nullopt,
       1},
      {"a greeting before the path is none, and kept",
       Kind::claude_code,
       {},
       {},
       "greeting",
       "/elsewhere/bin/claude",
       std::nullopt,
       std::nullopt,
       1},
      {"nothing printed is none, and kept",
       Kind::codex,
       {},
       {},
       "nothing",
       "",
       std::nullopt,
       std::nullopt,
       1},
      {"a shell that hangs is cut off and nothing is kept",
       Kind::codex,
       {},
       {},
       "hang",
       "",
       std::nullopt,
       std::nullopt,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture. A program left in the home folder would win over the shell, an
    // old record would spoil the count, and a kept answer would reach the next case of the same
    // kind.
    fs::remove_all(home);
    fs::remove(shell_record);
    fs::create_directories(home);
    LocalAgent::forget_located();
    for (const auto& e : c.executables) executable(home / e, "#!/bin/sh\n");
    for (const auto& p : c.plain_files) {
      fs::create_directories((home / p).parent_path());
      write_file(home / p, "");
    }
    shell_mode = c.shell_mode;
    shell_answer = c.shell_answer;
    install();
    // Turns the table's short form into what locate returns: ".bun/bin/codex" becomes that path
    // under the home folder, while "/elsewhere/bin/claude" and nullopt pass unchanged. The return
    // type is spelled out because the two branches return different types.
    auto expected = [&](const std::optional<std::string>& e) -> std::optional<std::string> {
      if (!e || e->starts_with('/')) return e;
      return (home / *e).string();
    };
    EXPECT_EQ(LocalAgent::locate(c.kind), expected(c.first));
    EXPECT_EQ(LocalAgent::locate(c.kind), expected(c.second));
    // Read after both calls, so the number tells a kept answer (1) from one asked for again (2).
    EXPECT_EQ(shells_started(), c.shells);
    // front() needs at least one line, and the fixed-folder cases leave no record.
    if (c.shells > 0) {
      // The shell gets two arguments, "-lc" and the whole command; the fake shell joins them with
      // a blank when it records them.
      EXPECT_EQ(lines_of(shell_record).front(),
                "-lc command -v " + std::string(LocalAgent::program_name(c.kind)));
    }
  }
}

// The program is deleted between the two calls. Had the first hit been kept, the second call would
// return a path that no longer exists instead of turning to the shell, which is started just once,
// for that second call.
TEST_F(LocalAgentTest, AFixedFolderHitIsNotKept) {
  executable(home / ".local/bin/claude", "#!/bin/sh\n");
  shell_mode = "path";
  shell_answer = "/from/the/shell/claude";
  install();
  EXPECT_EQ(LocalAgent::locate(Kind::claude_code), (home / ".local/bin/claude").string());
  fs::remove(home / ".local/bin/claude");
  EXPECT_EQ(LocalAgent::locate(Kind::claude_code), "/from/the/shell/claude");
  EXPECT_EQ(shells_started(), 1u);
}

TEST_F(LocalAgentTest, TheRealLoginShellReadsTheProfilesSearchPath) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  const fs::path tools = root / "tools";
  agent(tools / "claude");
  // $PATH is left for the shell to expand, while the tools folder is written in now. A login bash
  // reads .profile here because the fresh home has neither .bash_profile nor .bash_login, which it
  // would prefer.
  write_file(home / ".profile", "PATH=\"$PATH:" + tools.string() + "\"\n");
  // Works on a copy of the installed services, so only the shell and its limit differ from the
  // fixture's setup.
  AskServices services = *AskServices::current();
  services.shell = "/bin/bash";
  services.shell_limit = 10s;
  AskServices::install(services);
  EXPECT_EQ(LocalAgent::locate(Kind::claude_code), (tools / "claude").string());
}

TEST_F(LocalAgentTest, TheSignInScriptIsPrivateAndOpenedInTheTerminal) {
  // The script's last line, without a newline after it, as the full comparison below expects. It
  // is the English text, hence the fixed locale.
  const std::string done = "echo \"Done. You can close this window and go back to Ostravane.\"";
  ostravane_platform::set_text_locale("en");
  for (const Kind kind : {Kind::claude_code, Kind::codex}) {
    SCOPED_TRACE(std::string(LocalAgent::display_name(kind)));
    const fs::path script = runtime / std::string(LocalAgent::sign_in_script_name(kind));
    // Somebody's link at the name: replaced, its target left as it was.
    const fs::path target = root / "target";
    write_file(target, "keep");
    fs::remove(script);
    fs::create_symlink(target, script);
    // Both kinds use the same workspace, so the first one's script would otherwise still be listed
    // when the second is checked.
    workspace.terminal_scripts.clear();

    ASSERT_TRUE(LocalAgent::open_sign_in(kind, "/opt/it's/claude"));
    // An apostrophe can't stand inside single quotes, so the quoting closes them, adds an escaped
    // apostrophe and opens them again: it's becomes 'it'\''s'.
    const std::string command = kind == Kind::claude_code ? "'/opt/it'\\''s/claude' auth login"
                                                          : "'/opt/it'\\''s/claude' login";
    EXPECT_EQ(read_file(script),
              "#!" + shell.string() + " -l\nclear\n" + command + "\necho\n" + done);
    // Checked on its own, because read_file would follow a link and show the same text.
    EXPECT_FALSE(fs::is_symlink(script));
    EXPECT_EQ(file_mode(script), 0700u);
    EXPECT_EQ(file_mode(runtime), 0700u);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(workspace.terminal_scripts, std::vector<fs::path>{script});
  }
  // Only the script itself: no temporaries left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime), fs::directory_iterator()), 2);
  // The locale is shared by the whole process, so it is set back for the tests that follow.
  ostravane_platform::set_text_locale("");
}

// The runtime folder doesn't exist and isn't created on the way: the call fails with a message fit
// to show, and no terminal is asked to open anything.
TEST_F(LocalAgentTest, ASignInScriptThatCannotBeWrittenFails) {
  AskServices services = *AskServices::current();
  services.runtime_folder = root / "missing";
  AskServices::install(services);
  const auto opened = LocalAgent::open_sign_in(Kind::codex, "/usr/bin/codex");
  // Must stop the test when it doesn't hold, since error() may only be read from a failed result.
  ASSERT_FALSE(opened);
  EXPECT_NE(shown_text(opened.error()).find("couldn't be written"), std::string::npos);
  EXPECT_TRUE(workspace.terminal_scripts.empty());
}

TEST_F(LocalAgentTest, TheDesktopsTerminalRunsTheScript) {
  ostravane_testing::qt_application();
  const fs::path bin = root / "terminal-bin";
  const fs::path asked = root / "terminal-record";
  // Writes its arguments one per line to a side file and then renames it. The rename is a single
  // step within one folder, so once the final name exists its content is complete.
  executable(bin / "x-terminal-emulator", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + asked.string() +
                                              ".part\"\nmv \"" + asked.string() + ".part\" \"" +
                                              asked.string() + "\"\n");
  const char* before = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string kept = before ? before : "";
  ::setenv("PATH", (bin.string() + ":" + kept).c_str(), 1);
  ostravane_platform::DesktopWorkspace desktop([](const QUrl&) { return true; });
  AskServices services = *AskServices::current();
  services.workspace = &desktop;
  AskServices::install(services);

  ASSERT_TRUE(LocalAgent::open_sign_in(Kind::claude_code, "/usr/bin/claude"));
  ::setenv("PATH", kept.c_str(), 1);
  // The terminal runs as a process of its own, so its record can appear after open_sign_in has
  // returned.
  ASSERT_TRUE(eventually([&] { return fs::exists(asked); }));
  // The script's name contains blanks; as a single line here it shows that the path arrived as one
  // argument, unsplit.
  EXPECT_EQ(lines_of(asked), (std::vector<std::string>{
                                 "-e", (runtime / "Sign in to Claude Code.command").string()}));
}

// The message is put between double quotes in the script's echo line. There a double quote would
// end the text, and a backslash, dollar sign or backtick would be acted on, so no translation may
// contain them.
TEST_F(LocalAgentTest, TheDoneMessageHoldsNothingTheShellActsOn) {
  for (const char* locale : {"en", "zh-Hans"}) {
    ostravane_platform::set_text_locale(locale);
    const std::string text =
        ostravane_platform::localized("Done. You can close this window and go back to Ostravane.");
    EXPECT_EQ(text.find_first_of("\"\\$`"), std::string::npos) << locale;
    // An empty text would pass the search above, so it is ruled out separately.
    EXPECT_FALSE(text.empty());
  }
  ostravane_platform::set_text_locale("");
}

TEST_F(LocalAgentTest, SignInState) {
  const auto claude = agent(home / ".local/bin/claude");
  const auto codex = agent(home / ".local/bin/codex");
  struct Case {
    const char* name;
    Kind kind;
    json reply;
    // true is signed in, false is signed out, nullopt means the answer can't be told.
    std::optional<bool> state;
  };
  // For Claude Code a boolean loggedIn decides even against the exit status; without one, status 1
  // means signed out and status 0 tells nothing. Codex is judged by its status alone. An agent
  // that never exits gives nullopt even if it has already printed a good answer, and so does the
  // padded reply, whose 70000 filler bytes exceed the 65536 that 64 KiB allows.
  const Case cases[] = {
      {"loggedIn false with status 0",
       Kind::claude_code,
       {{"stdout", "{\"loggedIn\": false}"}, {"status", 0}},
       false},
      {"loggedIn true", Kind::claude_code, {{"stdout", "{\"loggedIn\":true}\n"}}, true},
      {"not JSON, status 1", Kind::claude_code, {{"stdout", "error"}, {"status", 1}}, false},
      {"not JSON, status 0", Kind::claude_code, {{"stdout", "error"}, {"status", 0}}, std::nullopt},
      {"loggedIn not a boolean, status 0",
       Kind::claude_code,
       {{"stdout", "{\"loggedIn\":\"yes\"}"}},
       std::nullopt},
      {"empty output, status 0", Kind::claude_code, {{"stdout", ""}}, std::nullopt},
      {"more than 64 KiB",
       Kind::claude_code,
       {{"stdout", "{\"loggedIn\":true,\"pad\":\"" + std::string(70000, 'x') + "\"}"}},
       std::nullopt},
      {"never exits",
       Kind::claude_code,
       {{"stdout", "{\"loggedIn\":true}"}, {"hang", true}},
       std::nullopt},
      {"Codex status 1, whatever it prints",
       Kind::codex,
       {{"stdout", "{\"loggedIn\":true}"}, {"status", 1}},
       false},
      {"Codex status 0", Kind::codex, {{"status", 0}}, true},
      {"Codex never exits", Kind::codex, {{"hang", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    // Has to come before install(), which picks the short status limit from this field.
    status_hangs = c.reply.value("hang", false);
    install();
    const bool is_claude = c.kind == Kind::claude_code;
    answer(is_claude ? "claude" : "codex", is_claude ? "auth status --json" : "login status",
           c.reply);
    EXPECT_EQ(LocalAgent::is_signed_in(c.kind, (is_claude ? claude : codex).string()), c.state);
    const auto seen = records();
    // One question must start the agent exactly once; the checks below also need the first record
    // to exist.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["arguments"], json(LocalAgent::status_arguments(c.kind)));
    // Standard input and standard error go to /dev/null; the stream between them is left out here,
    // as the answer is read from it.
    EXPECT_EQ(seen[0]["streams"][0], "/dev/null");
    EXPECT_EQ(seen[0]["streams"][2], "/dev/null");
    EXPECT_TRUE(std::ranges::count(seen[0]["environment"], json("HOME=" + home.string())));
  }
  // A program that can't be started leaves the state unknown; it doesn't count as signed out.
  EXPECT_EQ(LocalAgent::is_signed_in(Kind::codex, (home / "no-such-codex").string()), std::nullopt);
}

TEST_F(LocalAgentTest, TheWorkFolderIsPrivateUnderTheDataFolder) {
  ostravane_platform::BundleInfo::install({});
  const fs::path expected = root / "data" / "Ostravane" / "Ask";
  EXPECT_EQ(LocalAgent::work_folder(), expected);
  // Both levels are checked, as the parent folder is created by the same call and must be just as
  // private.
  EXPECT_EQ(file_mode(expected), 0700u);
  EXPECT_EQ(file_mode(root / "data" / "Ostravane"), 0700u);
  // The second call finds the folder already there and must give the same path without failing.
  EXPECT_EQ(LocalAgent::work_folder(), expected);
  // With a bundle identifier installed, that identifier names the folder in place of "Ostravane",
  // so the two don't share a work folder.
  ostravane_platform::BundleInfo::install({"ostravane.Ostravane", {}, {}});
  EXPECT_EQ(LocalAgent::work_folder(), root / "data" / "ostravane.Ostravane" / "Ask");
  ostravane_platform::BundleInfo::install({});
}

// A full UUID in lower case, the form in which the session's files are named below.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A Claude Code configuration folder with the session in two projects, a
// project without it, and a neighbour's files.
struct ClaudeConfig {
  // The parameter hides the member of the same name and has been moved from, so the body reaches
  // the folder only through projects(), which reads the member.
  explicit ClaudeConfig(fs::path folder) : folder(std::move(folder)) {
    for (const char* p : {"proj-a", ".hidden-proj", "proj-b"}) {
      fs::create_directories(projects() / p);
      write_file(projects() / p / "other.jsonl", "other");
    }
    write_file(projects() / "proj-a" / (std::string(kId) + ".jsonl"), "a");
    // A session can own a folder besides its .jsonl file; the nested file makes sure that removal
    // has to go all the way down.
    fs::create_directories(projects() / "proj-a" / kId / "sub");
    write_file(projects() / "proj-a" / kId / "sub" / "f", "x");
    write_file(projects() / ".hidden-proj" / (std::string(kId) + ".jsonl"), "b");
  }
  fs::path projects() const { return folder / "projects"; }
  // Not the opposite of session_kept: after a partial removal both are false, so a test asks for
  // the one it means.
  bool session_gone() const {
    return !fs::exists(projects() / "proj-a" / (std::string(kId) + ".jsonl")) &&
           !fs::exists(projects() / "proj-a" / kId) &&
           !fs::exists(projects() / ".hidden-proj" / (std::string(kId) + ".jsonl"));
  }
  bool session_kept() const {
    return fs::exists(projects() / "proj-a" / (std::string(kId) + ".jsonl")) &&
           fs::exists(projects() / "proj-a" / kId / "sub" / "f") &&
           fs::exists(projects() / ".hidden-proj" / (std::string(kId) + ".jsonl"));
  }
  // Compares the content, so a neighbour's file that was emptied or overwritten counts as lost
  // too.
  bool others_kept() const {
    for (const char* p : {"proj-a", ".hidden-proj", "proj-b"})
      if (read_file(projects() / p / "other.jsonl") != "other") return false;
    return true;
  }
  fs::path folder;
};

TEST_F(LocalAgentTest, ClaudeCodeSessionsGoFromEveryProjectAndNothingElseDoes) {
  ClaudeConfig at_home(home / ".claude");
  // A link named by the session: removed, its target kept.
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep", "keep");
  const fs::path link = at_home.projects() / "proj-b" / kId;
  // Deleting through the link would empty the outside folder, so its file shows whether the link
  // alone was removed.
  fs::create_symlink(outside, link);
  // By the link itself: one followed would hide that it is still there.
  const auto link_gone = [&] {
    return fs::symlink_status(link).type() == fs::file_type::not_found;
  };

  // Ids that are no UUID touch nothing, even where their name would lead.
  write_file(at_home.projects() / "x.jsonl", "x");
  // Each id fails in its own way. From a project folder "../x" with .jsonl added leads to the
  // x.jsonl written above. The third is 36 characters long like a real UUID, so a check of length
  // alone would let it pass. The empty one, joined to a project's path, would name the project
  // folder itself.
  for (const std::string id : {"../x", "0f8fad5b-d9cb", "0f8fad5b-d9cb-469f-a165-7086772/../x",
                               "0f8fad5b-d9cb-469f-a165-70867728950e/", ""}) {
    LocalAgent::remove_session({"claude-code", id, "", 0, std::nullopt});
    LocalAgent::forget_session({"claude-code", id, "", 0, std::nullopt});
  }
  EXPECT_TRUE(at_home.session_kept());
  EXPECT_TRUE(fs::exists(at_home.projects() / "x.jsonl"));
  // Another source does nothing.
  LocalAgent::remove_session({"server", kId, "", 0, std::nullopt});
  EXPECT_TRUE(at_home.session_kept());

  // In the background, with the id in upper case.
  std::string upper = kId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  LocalAgent::forget_session({"claude-code", kId, "", 0, std::nullopt});
  // The job's end is not seen from here, and the projects come in no fixed
  // order: wait until every entry it removes is gone, the link too, then
  // look at each.
  (void)eventually([&] { return at_home.session_gone() && link_gone(); });
  EXPECT_TRUE(at_home.session_gone());
  EXPECT_TRUE(link_gone());
  EXPECT_TRUE(at_home.others_kept());
  EXPECT_EQ(read_file(outside / "keep"), "keep");
  EXPECT_TRUE(LocalAgent::is_session_id(upper));
}

TEST_F(LocalAgentTest, ClaudeCodesConfigurationFolderComesFromItsVariable) {
  // Taken first because the relative case is resolved against it. The later install() calls keep
  // the same data folder, so the path stays valid.
  const fs::path work = LocalAgent::work_folder();
  struct Case {
    const char* name;
    std::optional<std::string> value;
    fs::path used;
  };
  const Case cases[] = {
      {"set: the home folder's is untouched", (root / "config").string(), root / "config"},
      {"empty counts as unset", "", home / ".claude"},
      {"relative: against the agents' working folder", "rel/config", work / "rel/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every folder a case may use is cleared, so that each starts with a complete session and no
    // leftovers of the one before.
    fs::remove_all(home / ".claude");
    fs::remove_all(root / "config");
    fs::remove_all(work / "rel");
    ClaudeConfig at_home(home / ".claude");
    std::optional<ClaudeConfig> used;
    // When the variable counts as unset, the folder used is the home folder's, which is already
    // built; a second one is made only where they differ.
    if (c.used != home / ".claude") used.emplace(c.used);
    install({"CLAUDE_CONFIG_DIR=" + *c.value});
    LocalAgent::remove_session({"claude-code", kId, "", 0, std::nullopt});
    // With another folder in use, the home folder holds the same session id and must keep it: the
    // variable replaces the default folder and doesn't add to it.
    if (used) {
      EXPECT_TRUE(used->session_gone());
      EXPECT_TRUE(used->others_kept());
      EXPECT_TRUE(at_home.session_kept());
    } else {
      EXPECT_TRUE(at_home.session_gone());
    }
  }
  // No projects folder: nothing to do, nothing fails.
  install({"CLAUDE_CONFIG_DIR=" + (root / "empty").string()});
  LocalAgent::remove_session({"claude-code", kId, "", 0, std::nullopt});
}

TEST_F(LocalAgentTest, CodexDeletesItsSessionItselfAndLeavesNoZombie) {
  // Not found (no fixed folder, the shell has no answer): nothing starts.
  LocalAgent::remove_session({"codex", kId, "", 0, std::nullopt});
  EXPECT_FALSE(fs::exists(record));

  // The lookup above kept "none" as the shell's answer; dropping it lets the next lookup start
  // afresh.
  LocalAgent::forget_located();
  agent(home / ".npm-global/bin/codex");
  answer("codex", "delete", {{"stdout", "deleted"}, {"status", 0}});
  // Another source starts nothing, even with Codex there.
  LocalAgent::remove_session({"claude", kId, "", 0, std::nullopt});
  EXPECT_FALSE(fs::exists(record));
  LocalAgent::forget_session({"codex", kId, "", 0, std::nullopt});
  // The job runs in the background, so its record is waited for; the test stops here without one,
  // as the next line reads the first entry.
  ASSERT_TRUE(eventually([&] { return records().size() == 1; }));
  const json seen = records()[0];
  EXPECT_EQ(seen["arguments"], json({"delete", "--force", kId}));
  // Nobody reads what the deletion prints, so all three streams are closed off with /dev/null.
  EXPECT_EQ(seen["streams"], json({"/dev/null", "/dev/null", "/dev/null"}));
  std::string path;
  for (const auto& e : seen["environment"])
    if (e.get<std::string>().starts_with("PATH=")) path = e.get<std::string>();
  // The given search path stays in front, so its programs keep precedence. Two common install
  // folders follow, and then the folder Codex was found in, which lets it find programs installed
  // beside it.
  EXPECT_EQ(path, "PATH=/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" +
                      (home / ".npm-global/bin").string());
  // Once it has ended somebody collects it: a zombie would keep its entry.
  const auto pid = seen["pid"].get<int>();
  // Under Linux an ended process keeps its /proc entry until its parent has waited for it, so the
  // entry's disappearance shows both that it ended and that it was collected.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

}  // namespace
}  // namespace ostravane_app
