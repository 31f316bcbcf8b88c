// The helper the declared actions run: which link goes where for the paths
// it is given, over the recording locations and a recording start and
// opener; and the declared actions as the desktop's validator reads them.

#include "ostravane_file_actions/helper.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_platform/file_locations_fakes.hpp"
#include "ostravane_platform/file_provider.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_file_actions {
namespace {

namespace fs = std::filesystem;
using ostravane_platform::FileLocation;

class HelperTest : public ::testing::Test {
 protected:
  HelperTest() {
    locations_.locations["/m/Film/take.mov"] = FileLocation{"spc_1", "nod_2", false};
    // The folder is the space's root container, so its link names the node "root" instead of a
    // node id.
    locations_.locations["/m/Film"] =
        FileLocation{"spc_1", ostravane_platform::ItemIdentifier::root_container().text(), false};
  }
  int run(const std::vector<std::string>& arguments) {
    const HelperSeams seams{
        .locations = locations_,
        .own_folder = folder_.path(),
        .start =
            [this](const fs::path& program, const std::string& link) {
              // Only the file name is kept, because the temporary folder's path differs from run
              // to run.
              started_.push_back(program.filename().string() + " " + link);
              return start_works_;
            },
        .open =
            [this](const QUrl& link) {
              opened_.push_back(link.toString().toStdString());
              return false;
            },
    };
    return run_file_action(arguments, seams);
  }
  void put_desktop_program(mode_t mode) {
    const auto program = folder_.path() / "ostravane-desktop";
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. Setting the mode explicitly makes it independent of the umask and lets a
    // second call change an existing file.
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(program.c_str(), mode);
  }

  ostravane_platform::RecordingFileLocations locations_;
  ostravane_testing::TempDir folder_;
  bool start_works_ = true;
  std::vector<std::string> started_, opened_;
};

TEST_F(HelperTest, TheFirstPathsLinkGoesToTheDesktopProgramBesideIt) {
  put_desktop_program(0755);
  EXPECT_EQ(run({"ostravane.action.comments", "/m/Film/take.mov", "/m/Film"}), 0);
  EXPECT_EQ(run({"ostravane.action.info", "/m/Film", "/m/Film/take.mov"}), 0);
  EXPECT_EQ(started_, (std::vector<std::string>{
                          "ostravane-desktop ostravane://node/spc_1/nod_2?action=comments",
                          "ostravane-desktop ostravane://node/spc_1/root?action=info"}));
  EXPECT_TRUE(opened_.empty());
  // Only the first path is looked up.
  EXPECT_EQ(locations_.asked, (std::vector<fs::path>{"/m/Film/take.mov", "/m/Film"}));
}

// Three ways to end at the opener: no program in the folder, one without the execute bit, and one
// whose start reports failure. All three still exit with 0.
TEST_F(HelperTest, WithoutTheDesktopProgramTheDesktopsOpenerTakesTheLink) {
  EXPECT_EQ(run({"ostravane.action.versions", "/m/Film/take.mov"}), 0);
  put_desktop_program(0644);  // not executable
  EXPECT_EQ(run({"ostravane.action.offline", "/m/Film/take.mov"}), 0);
  put_desktop_program(0755);
  start_works_ = false;
  EXPECT_EQ(run({"ostravane.action.share", "/m/Film/take.mov"}), 0);
  EXPECT_EQ(opened_, (std::vector<std::string>{"ostravane://node/spc_1/nod_2?action=versions",
                                               "ostravane://node/spc_1/nod_2?action=offline",
                                               "ostravane://node/spc_1/nod_2?action=share"}));
}

TEST_F(HelperTest, APathInNoLocationCancelsAndBadArgumentsAreRefused) {
  // With a startable program in place, the empty lists below show that the helper gave up before
  // trying any link.
  put_desktop_program(0755);
  // The second path is known, yet the result is 1: the helper does not move on to a later path
  // when the first has no location.
  EXPECT_EQ(run({"ostravane.action.info", "/home/me/elsewhere.mov", "/m/Film/take.mov"}), 1);
  EXPECT_EQ(run({"ostravane.action.info"}), 2);
  EXPECT_EQ(run({}), 2);
  // A known path does not help when the first argument is no action identifier.
  EXPECT_EQ(run({"--help", "/m/Film"}), 2);
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(opened_.empty());
}

// This argument stands alone, whereas an action identifier without a path is refused with 2.
TEST_F(HelperTest, ResolvingAnErrorOpensSignIn) {
  put_desktop_program(0755);
  EXPECT_EQ(run({"--resolve-error"}), 0);
  EXPECT_EQ(started_, (std::vector<std::string>{"ostravane-desktop ostravane://signin"}));
}

TEST(DeclaredActions, TheEntryPassesTheValidatorAndRunsEachIdentifier) {
  const fs::path entry = fs::path(OSTRAVANE_FILE_ACTIONS_SHARE) / "ostravane-file-actions.desktop";
  // The quotes keep a path with spaces as one shell word.
  const std::string command = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(entry);
  std::vector<std::string> execs;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Exec=")) execs.push_back(line.substr(5));
  }
  // The entry's own line first, then one per action.
  const std::vector<std::string> ids = {"versions", "versions", "share",   "info",
                                        "preview",  "comments", "actions", "offline"};
  // Stops the test on a mismatch, since the loop below indexes both lists by the same position.
  ASSERT_EQ(execs.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // For i = 2 this is "ostravane-file-action ostravane.action.share %F"; the desktop replaces %F
    // with the selected paths, which is why the helper can receive several.
    EXPECT_EQ(execs[i], "ostravane-file-action ostravane.action." + ids[i] + " %F");
  }
}

}  // namespace
}  // namespace ostravane_file_actions
