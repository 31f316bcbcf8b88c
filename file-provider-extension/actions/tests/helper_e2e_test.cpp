// The helper end to end: the program itself, run as the declared action's
// Exec line runs it, on a real mount (the extension over FakeCore, skipped
// where mounting is refused), beside a stand-in for ostravane-desktop that
// writes down the link it is given. The mount's root names its space and
// item through the front end's attributes, with no call to the extension.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../../tests/fixture.hpp"
#include "ostravane_mount/mounts.hpp"
#include "ostravane_platform/child_process.hpp"

namespace ostravane_file_actions {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_fileprovider::testing::ExtensionTest;
using ostravane_testing::eventually;

class HelperEndToEnd : public ExtensionTest {
 protected:
  void SetUp() override {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    start_host();
    mounts_ = std::make_shared<ostravane_mount::Mounts>(
        ostravane_mount::Mounts::Options{host_,
                                         dir_.path() / "Ostravane",
                                         dir_.path() / "copies",
                                         [this](const std::string& line) {
                                           std::lock_guard lock(log_mutex_);
                                           log_.push_back(line);
                                         },
                                         {}});
    mounts_->apply({{op::DomainIdentifier(ostravane_fileprovider::testing::kSpace), "Films"}});
    {
      std::lock_guard lock(log_mutex_);
      for (const auto& line : log_) {
        if (line.find("not permitted") != std::string::npos ||
            line.find("ermission denied") != std::string::npos) {
          GTEST_SKIP() << "mounting is not allowed here: " << line;
        }
      }
    }
    // The helper and a stand-in for ostravane-desktop, side by side.
    fs::create_directories(bin_);
    fs::copy_file(OSTRAVANE_FILE_ACTION_PROGRAM, bin_ / "ostravane-file-action");
    std::ofstream(bin_ / "ostravane-desktop")
        << "#!/bin/sh\nprintf '%s' \"$*\" > '" << (dir_.path() / "delivered.tmp").string()
        << "' && mv '" << (dir_.path() / "delivered.tmp").string() << "' '" << delivered_.string()
        << "'\n";
    fs::permissions(bin_ / "ostravane-desktop", fs::perms::owner_all);
  }
  void TearDown() override {
    if (mounts_) mounts_->clear();
  }
  // Runs the helper as `Exec=ostravane-file-action <id> %F` would.
  int run(const std::string& action, const fs::path& path) {
    op::ProcessSpec spec;
    spec.path = bin_ / "ostravane-file-action";
    spec.arguments = {action, path.string()};
    spec.output = op::ProcessSpec::Output::null;
    auto child = op::ChildProcess::spawn(spec);
    EXPECT_TRUE(child.has_value());
    return child ? child->wait() : -1;
  }
  std::string delivered() const {
    std::ifstream in(delivered_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ostravane_testing::TempDir dir_{"ostravane-file-action"};
  fs::path bin_ = dir_.path() / "bin";
  fs::path delivered_ = dir_.path() / "delivered";
  std::shared_ptr<ostravane_mount::Mounts> mounts_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(HelperEndToEnd, AnActionOnTheMountReachesTheDesktopProgramAsItsLink) {
  const fs::path films = dir_.path() / "Ostravane" / "Films";
  ASSERT_TRUE(mounts_->mounted().contains(ostravane_fileprovider::testing::kSpace));
  EXPECT_EQ(run("ostravane.action.info", films), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(delivered_); }));
  EXPECT_EQ(delivered(), "ostravane://node/spc_1/root?action=info");
}

TEST_F(HelperEndToEnd, APathOutsideAnyMountExitsOneWithNothingDelivered) {
  std::ofstream(dir_.path() / "elsewhere.mov") << "x";
  EXPECT_EQ(run("ostravane.action.info", dir_.path() / "elsewhere.mov"), 1);
  EXPECT_EQ(run("ostravane.action.info", dir_.path() / "absent.mov"), 1);
  EXPECT_FALSE(fs::exists(delivered_));
}

}  // namespace
}  // namespace ostravane_file_actions
