// The command-line link over temporary folders: its state, the commands
// handed to an administrator, install, uninstall and the repair at launch;
// the administrator runner's process handling (a stand-in program in place
// of pkexec, and the real pkexec where it can answer); the permission
// views' system-settings actions.

#include "ostravane_app/command_line_tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app_model_fixture.hpp"

namespace ostravane_app {

// Exercises the command-line tool against a real file tree in a temporary folder. A case arranges
// what stands at the tool's and the link's paths, builds a CommandLineTool over them, runs one
// operation, then compares the state or the link's place with what was expected. Requests for
// administrator rights go to a recording runner, so a test can count them, choose their answer
// and, where needed, run the command itself. The runner and the remover are handed over when the
// tool is built, so a case must set them first. Coroutines are driven on the Qt main executor that
// the fixture installs and later replaces with the earlier one.
void PrintTo(const CommandLineState& s, std::ostream* os) {
  // The numeric value of the kind is the index, so the names must follow the enumerators' order,
  // and a new kind needs its name here or the read goes past the array.
  static constexpr const char* kinds[] = {"not_installed", "unavailable", "installed"};
  *os << kinds[static_cast<int>(s.kind)];
  // A state made by not_installed("/a") prints as "not_installed (/a)"; without an occupant the
  // name stands alone.
  if (s.occupant) *os << " (" << *s.occupant << ")";
}

namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders and, by default, leaves the file executable, which is what lets
// it pass for a usable tool. Opening the stream follows a link, so a caller clears the link's
// place first, or the text would land in the file the link points at.
void write_file(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  // Replaces the whole mode, so writing the tool again also gives back the rights that an earlier
  // case took away.
  fs::permissions(path, perms);
}

// What stands at a path, for comparing before and after: "nothing",
// "link -> <destination>", "file" or "folder <entries>".
std::string what_is_at(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself without following it, so a link whose destination is gone is still
  // reported as a link and not as "nothing".
  const auto s = fs::symlink_status(path, ec);
  if (ec || !fs::exists(s)) return "nothing";
  if (fs::is_symlink(s)) return "link -> " + fs::read_symlink(path).string();
  if (fs::is_directory(s)) {
    std::string entries;
    // Each name is followed by a space, so a folder holding only notes.txt reads "folder notes.txt
    // ". The order of several entries is not specified.
    for (const auto& e : fs::directory_iterator(path))
      entries += e.path().filename().string() + " ";
    return "folder " + entries;
  }
  return "file";
}

class CommandLineToolTest : public ::testing::Test {
 protected:
  // Every test starts with an executable tool in place and with neither the link nor its folder
  // made. The executor that was installed before is kept for the destructor to put back.
  CommandLineToolTest() {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    write_file(tool_);
  }
  // The members outlive this body, so the temporary folder, the runner and the last tool are still
  // there while the main executor is pumped and stopped.
  ~CommandLineToolTest() override {
    ostravane_testing::pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // Builds a new tool on each call from the current runner_ and remover_, and destroys the one
  // before, so a reference from an earlier call must not be kept. Since cli_ owns it, the tool
  // outlives a coroutine started as run(tool().install()).
  CommandLineTool& tool(fs::path app_folder = {}) {
    cli_ = std::make_unique<CommandLineTool>(
        CommandLineTool::Locations{link_, tool_, std::move(app_folder), home_}, runner_, remover_);
    return *cli_;
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return testing::run_on_main(*main_, std::move(op));
  }
  // Runs the administrator's command with the test's own rights.
  void run_commands_as_the_person() {
    // Only a failure to start the shell counts here, since std::system gives -1 for that. The
    // command's own exit status is not checked; the answer that install sees is set separately
    // through the runner's status.
    runner_->then = [](const std::string& command) { ASSERT_NE(std::system(command.c_str()), -1); };
  }

  // Declared first because the paths below are initialised from it, and so destroyed after them.
  ostravane_testing::TempDir root_{"ostravane-cli"};
  fs::path tool_ = root_ / "app/helpers/ostravane";
  fs::path link_ = root_ / "bin/ostravane";
  fs::path home_ = root_ / "home";
  std::shared_ptr<RecordingAdminRunner> runner_ = std::make_shared<RecordingAdminRunner>();
  // Left empty, it lets uninstall really remove the link; a case sets it to make the removal fail.
  CommandLineTool::Remover remover_;
  std::unique_ptr<CommandLineTool> cli_;
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
};

TEST_F(CommandLineToolTest, StateReadsTheToolAndTheLinksPlace) {
  const fs::path other = root_ / "other/ostravane";
  write_file(other);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    CommandLineState expected;
  };
  // The tool is judged before the link: without an executable tool the state is unavailable even
  // when a link points at it. An occupant is the link's destination made absolute and normal, so
  // "../other/./ostravane" read from bin gives other/ostravane under the root. A file or folder in
  // the way is its own occupant, and a link to nothing has none.
  const Case cases[] = {
      {"no tool",
       [&] {
         fs::remove(tool_);
         fs::create_symlink(tool_, link_);
       },
       CommandLineState::unavailable()},
      {"a tool that is not executable",
       [&] {
         fs::permissions(tool_, fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(tool_, link_);
       },
       CommandLineState::unavailable()},
      {"nothing at the link's place", [] {}, CommandLineState::not_installed()},
      {"a link to the tool", [&] { fs::create_symlink(tool_, link_); },
       CommandLineState::installed()},
      {"a relative link", [&] { fs::create_symlink("../app/helpers/ostravane", link_); },
       CommandLineState::installed()},
      {"a link through a linked folder",
       [&] {
         // The link's text differs from tool_ but reaches the same file, so installed is right
         // only if the comparison resolves linked folders.
         fs::create_directory_symlink(root_ / "app", root_ / "linked");
         fs::create_symlink(root_ / "linked/helpers/ostravane", link_);
       },
       CommandLineState::installed()},
      {"another copy's tool, by a relative link",
       [&] { fs::create_symlink("../other/./ostravane", link_); },
       CommandLineState::not_installed(other.string())},
      {"a link to nothing", [&] { fs::create_symlink(root_ / "gone/ostravane", link_); },
       CommandLineState::not_installed()},
      {"a regular file", [&] { write_file(link_); },
       CommandLineState::not_installed(link_.string())},
      {"a folder", [&] { fs::create_directories(link_ / "inside"); },
       CommandLineState::not_installed(link_.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(link_.parent_path());
    // Removes the link alone, since remove_all does not follow it; the app folder behind it stays.
    fs::remove_all(root_ / "linked");
    write_file(tool_);
    // create_symlink makes no parent folders, so bin must exist before the case is arranged.
    fs::create_directories(link_.parent_path());
    c.arrange();
    const auto state = tool().state();
    EXPECT_EQ(state.kind, c.expected.kind);
    EXPECT_EQ(state.occupant, c.expected.occupant);
  }
}

TEST(CommandLineStateTest, EqualityGoesByTheCaseAndTheOccupant) {
  using S = CommandLineState;
  EXPECT_EQ(S::not_installed("/a"), S::not_installed("/a"));
  EXPECT_NE(S::not_installed("/a"), S::not_installed("/b"));
  EXPECT_EQ(S::not_installed(), S::not_installed());
  EXPECT_NE(S::not_installed(), S::not_installed("/a"));
  EXPECT_NE(S::not_installed(), S::unavailable());
  EXPECT_NE(S::installed(), S::unavailable());
}

TEST_F(CommandLineToolTest, TheAdministratorsCommandsQuoteEveryPath) {
  // A quote inside a path closes the quoted text, adds an escaped quote and opens it again, so
  // It's becomes 'It'\''s'. With -T, ln treats the link's path as the link itself, so a folder
  // standing there makes it fail instead of receiving a link inside.
  EXPECT_EQ(install_command("/Apps/It's Ostravane.app/Contents/Helpers/ostravane",
                            "/usr/local/bin/ostravane"),
            "mkdir -p '/usr/local/bin' && ln -sfnT "
            "'/Apps/It'\\''s Ostravane.app/Contents/Helpers/ostravane' "
            "'/usr/local/bin/ostravane'");
  EXPECT_EQ(remove_command("/usr/local/bin/it's"), "rm -f '/usr/local/bin/it'\\''s'");

  // Through the shell, every character of both paths arrives as it was.
  const fs::path odd = root_ / "It's $HOME `x` \\n";
  const fs::path tool = odd / "helpers/ostravane";
  // The folder does not exist yet, so the command's mkdir -p has to make it, under a name with
  // spaces and a dollar sign.
  const fs::path link = root_ / "new bin $PATH/o'stravane";
  write_file(tool);
  ASSERT_EQ(std::system(install_command(tool, link).c_str()), 0);
  EXPECT_EQ(fs::read_symlink(link), tool);
  ASSERT_EQ(std::system(remove_command(link).c_str()), 0);
  EXPECT_EQ(what_is_at(link), "nothing");
  EXPECT_TRUE(fs::exists(tool));
}

TEST_F(CommandLineToolTest, InstallAsksForAnAdministratorOnlyWhenItMust) {
  const fs::path other = root_ / "other/ostravane";
  write_file(other);
  struct Case {
    const char* what;
    fs::path link;
    std::function<void(const fs::path& link)> arrange;
    int status;  // the administrator's answer
    bool asks;
    bool installed;
  };
  const Case cases[] = {
      {"a writable folder", link_, [](const fs::path&) {}, 0, false, true},
      {"another copy's link is replaced", link_,
       [&](const fs::path& l) { fs::create_symlink(other, l); }, 0, false, true},
      {"a plain file is replaced", link_, [](const fs::path& l) { write_file(l); }, 0, false, true},
      // A file stands where a folder of the link's path should be: even
      // root cannot make it.
      {"a folder that cannot be made, refused", root_ / "blocker/bin/ostravane",
       [&](const fs::path&) { write_file(root_ / "blocker"); }, 126, true, false},
      {"a folder that cannot be made, then made by the administrator",
       root_ / "blocker/bin/ostravane",
       [&](const fs::path&) {
         write_file(root_ / "blocker");
         // Clears the obstacle first and then runs the very command that install passed on, so the
         // link appears only if that command is right.
         runner_->then = [this](const std::string& command) {
           fs::remove(root_ / "blocker");
           ASSERT_EQ(std::system(command.c_str()), 0);
         };
       },
       0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "bin");
    fs::remove_all(root_ / "blocker");
    // Replaced before arrange, which may set its `then`, and so that the calls counted below
    // belong to this case alone.
    runner_ = std::make_shared<RecordingAdminRunner>();
    runner_->status = c.status;
    fs::create_directories(link_.parent_path());
    c.arrange(c.link);
    // Built here and not by tool(), because the link's path changes with the case.
    CommandLineTool cli({c.link, tool_, {}, home_}, runner_);
    const auto before = cli.state();
    EXPECT_EQ(run(cli.install()), c.installed);
    EXPECT_EQ(cli.state(), c.installed ? CommandLineState::installed() : before);
    // An assertion that ends the test, since calls[0] below must not be read from an empty list.
    ASSERT_EQ(runner_->calls.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(runner_->calls[0].command, install_command(tool_, c.link));
      EXPECT_EQ(runner_->calls[0].prompt, CommandLineTool::kInstallPrompt);
    }
  }
}

TEST_F(CommandLineToolTest, InstallLeavesAFolderAtTheLinksPlaceWithWhatItHolds) {
  write_file(link_ / "notes.txt");
  runner_->status = 1;  // what ln -T answers
  run_commands_as_the_person();
  // The folder defeats the direct attempt, so the administrator is asked once, and the refusal
  // becomes a false answer. Calling link() directly, as below, throws instead.
  EXPECT_FALSE(run(tool().install()));
  ASSERT_EQ(runner_->calls.size(), 1u);
  EXPECT_TRUE(fs::exists(link_ / "notes.txt"));
  EXPECT_EQ(what_is_at(link_), "folder notes.txt ");
  EXPECT_EQ(tool().state(), CommandLineState::not_installed(link_.string()));
  EXPECT_THROW(tool().link(), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(link_ / "notes.txt"));
}

TEST_F(CommandLineToolTest, UninstallRemovesOnlyOurOwnLink) {
  const fs::path other = root_ / "other/ostravane";
  write_file(other);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool refuse_unlink;
    std::string after;  // what_is_at(link) afterwards; empty: as before
    bool asks;
  };
  // With the unlink refused, the administrator is asked, but the recording runner has no `then`
  // and runs nothing, so the link is expected to remain. Links and files that are not ours are
  // left without asking.
  const Case cases[] = {
      {"installed", [&] { fs::create_symlink(tool_, link_); }, false, "nothing", false},
      {"installed, the unlink refused", [&] { fs::create_symlink(tool_, link_); }, true, "", true},
      {"another copy's link", [&] { fs::create_symlink(other, link_); }, false, "", false},
      {"a plain file", [&] { write_file(link_); }, false, "", false},
      {"nothing there", [] {}, false, "", false},
      {"unavailable",
       [&] {
         fs::create_symlink(tool_, link_);
         fs::remove(tool_);
       },
       false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(link_.parent_path());
    fs::create_directories(link_.parent_path());
    write_file(tool_);
    runner_ = std::make_shared<RecordingAdminRunner>();
    c.arrange();
    // Taken after arrange, so that an empty `after` means the arranged entry is untouched.
    const std::string before = what_is_at(link_);
    remover_ = c.refuse_unlink ? CommandLineTool::Remover([](const fs::path&) {
      return std::make_error_code(std::errc::permission_denied);
    })
                               : CommandLineTool::Remover();
    run(tool().uninstall());
    EXPECT_EQ(what_is_at(link_), c.after.empty() ? before : c.after);
    ASSERT_EQ(runner_->calls.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(runner_->calls[0].command, "rm -f " + shell_quoted(link_.string()));
      EXPECT_EQ(runner_->calls[0].prompt, CommandLineTool::kRemovePrompt);
    }
  }
  // The unlink is the link's alone: the tool it pointed at stays.
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(CommandLineToolTest, RepairMakesOnlyAMissingOrBrokenLinkOfAnInstalledApplication) {
  const fs::path other = root_ / "other/ostravane";
  write_file(other);
  struct Folder {
    fs::path path;
    bool installed;
  };
  // The place is matched by whole folder names: /optional/ostravane begins with the text "/opt"
  // but is not inside /opt, and /usr alone is not enough. The home folder counts only through
  // .local/lib.
  const Folder folders[] = {
      {"/usr/lib/ostravane", true},
      {"/opt/ostravane", true},
      {home_ / ".local/lib/ostravane", true},
      {root_ / "build/app/main", false},
      {home_ / "Downloads", false},
      {"/tmp", false},
      {"/usr", false},
      {"/optional/ostravane", false},
  };
  struct State {
    const char* what;
    std::function<void()> arrange;
    bool repaired;  // by an installed application
  };
  const State states[] = {
      {"nothing there", [] {}, true},
      {"a link to nothing", [&] { fs::create_symlink(root_ / "moved/ostravane", link_); }, true},
      {"another copy's link", [&] { fs::create_symlink(other, link_); }, false},
      {"a plain file", [&] { write_file(link_); }, false},
      {"installed", [&] { fs::create_symlink("../app/helpers/ostravane", link_); }, false},
      {"unavailable", [&] { fs::permissions(tool_, fs::perms::owner_read); }, false},
  };
  // Eight folders by six states make 48 runs, of which only six, the three installed places with
  // the two repairable states, may change the link.
  for (const Folder& f : folders) {
    for (const State& s : states) {
      SCOPED_TRACE(f.path.string() + ", " + s.what);
      fs::remove_all(link_.parent_path());
      fs::create_directories(link_.parent_path());
      write_file(tool_);
      s.arrange();
      const std::string before = what_is_at(link_);
      tool(f.path).repair_at_launch();
      if (f.installed && s.repaired) {
        // The repaired link holds the tool's full path, while the working relative link of the
        // "installed" state must keep its own text.
        EXPECT_EQ(what_is_at(link_), "link -> " + tool_.string());
        EXPECT_EQ(tool().state(), CommandLineState::installed());
      } else {
        EXPECT_EQ(what_is_at(link_), before);
      }
    }
  }
  // A link that cannot be made is silent.
  write_file(tool_);
  write_file(root_ / "blocker");
  CommandLineTool blocked({root_ / "blocker/bin/ostravane", tool_, "/usr/lib/ostravane", home_},
                          runner_);
  EXPECT_NO_THROW(blocked.repair_at_launch());
  EXPECT_EQ(blocked.state(), CommandLineState::not_installed());
  // One runner served every run above, so this shows that no repair at launch asked for an
  // administrator.
  EXPECT_TRUE(runner_->calls.empty());
}

TEST_F(CommandLineToolTest, TheRunnerAnswersByTheCommandsStatus) {
  // env in place of pkexec: it runs `/bin/sh -c <command>` as pkexec would
  // once authorised.
  const fs::path made = root_ / "made it";
  struct Case {
    std::string program;
    std::string command;
    bool answer;
  };
  const Case cases[] = {
      {"env", "touch " + shell_quoted(made.string()), true},
      {"env", "exit 3", false},
      {"env", "exit 126", false},  // a dismissed dialog
      {"env", "exit 127", false},  // a refusal
      {"env", "echo loud; echo louder >&2; read line; exit 0", true},
      {(root_ / "no such program").string(), "true", false},
  };
  // Only exit status 0 gives true; any other status, or a program that cannot be started, gives
  // false. The case that writes to both streams and reads a line still exits 0, whether or not
  // there is input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.command);
    PkexecRunner runner(c.program);
    EXPECT_EQ(run(runner.run(c.command, "why")), c.answer);
  }
  EXPECT_TRUE(fs::exists(made));

  // Past its limit the child is ended, and the answer is false.
  PkexecRunner hurried("env", std::chrono::milliseconds(100));
  const fs::path late = root_ / "late";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(hurried.run("sleep 30; touch " + shell_quoted(late.string()), "why")));
  // Twenty seconds lies well above the 100 ms limit, to allow for a slow machine, and below the
  // child's 30 seconds of sleep, so waiting for the child to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(late));
}

TEST_F(CommandLineToolTest, RealPkexecWhereItCanAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "pkexec answers without a dialog only for root";
  if (::access("/usr/bin/pkexec", X_OK) != 0) GTEST_SKIP() << "pkexec is not installed";
  PkexecRunner runner;
  // A harmless probe tells a machine where pkexec cannot answer from a fault in the runner: only
  // once it succeeds do the checks below count.
  if (!run(runner.run("true", "probe"))) {
    GTEST_SKIP() << "pkexec does not answer here (no polkit authority on the system bus)";
  }
  const fs::path made = root_ / "touched";
  EXPECT_TRUE(run(runner.run("touch " + shell_quoted(made.string()), "why")));
  EXPECT_TRUE(fs::exists(made));
  EXPECT_FALSE(run(runner.run("exit 3", "why")));
}

TEST_F(AppModelTest, PermissionActionsReachTheSeamAndTheDesktopHasNone) {
  model().permission_actions().open_extension_settings();
  model().permission_actions().prompt_for_accessibility();
  // Called twice, so the expected counts of 1 and 2 show that the two actions are not mixed up.
  model().permission_actions().prompt_for_accessibility();
  EXPECT_EQ(permissions_->extension_settings, 1);
  EXPECT_EQ(permissions_->accessibility_prompts, 2);

  const auto desktop = desktop_permission_actions();
  EXPECT_FALSE(desktop->can_open_extension_settings());
  EXPECT_FALSE(desktop->can_prompt_for_accessibility());
  // Although both are reported as impossible, calling them must still return normally.
  desktop->open_extension_settings();
  desktop->prompt_for_accessibility();
}

}  // namespace
}  // namespace ostravane_app
