// The application hosting its spaces' domains: the model over FakeCore with
// the real MountingSystem (ProviderHost, the extension over a FakeCore of
// its own, real FUSE mounts in a temporary folder; skipped where /dev/fuse
// cannot be opened or mounting is refused). The spaces are mounted after
// the sign-in's chain, "Open" reaches the file manager with the mounted
// folder, what fails shows in the error line, and a sign-out leaves no
// mount.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_model_fixture.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_mount/host_lock.hpp"
#include "ostravane_mount/mounting_system.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;

bool is_mounted(const fs::path& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& m : ostravane_mount::parse_mountinfo(text.str())) {
    if (m.point == folder) return true;
  }
  return false;
}

class AppHostTest : public AppModelTest {
 protected:
  void SetUp() override {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    extension_maker_.prepare([this](FakeCore& core) {
      core.ops.current_user.handle([this] { return std::optional(user_); });
      core.ops.spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> { return spaces_; });
    });
  }
  ~AppHostTest() override {
    if (mounting_) {
      auto stopped = mounting_->stop();
      pump_until([&] { return stopped.wait_for(0s) == std::future_status::ready; });
    }
    extension_maker_.retire();
  }

  void start_hosting() {
    mounting_ = ostravane_mount::MountingSystem::start(
        {dir_.path() / "data",
         root(),
         ostravane_fileprovider::FileProviderExtension::factory({&extension_maker_}),
         [this](const std::string& line) {
           std::lock_guard lock(log_mutex_);
           log_.push_back(line);
         },
         nullptr,
         {}});
    mounting_->started().wait();
  }
  bool mount_refused() {
    std::lock_guard lock(log_mutex_);
    return std::ranges::any_of(log_, [](const std::string& line) {
      return line.find("not permitted") != std::string::npos ||
             line.find("ermission denied") != std::string::npos;
    });
  }
  fs::path root() const { return dir_.path() / "Ostravane"; }

  ostravane_testing::TempDir dir_{"ostravane-app-host"};
  FakeCoreMaker extension_maker_;
  std::shared_ptr<ostravane_mount::MountingSystem> mounting_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(AppHostTest, SignInMountsTheSpacesOpenShowsTheFolderAndSignOutUnmounts) {
  start_hosting();
  ASSERT_FALSE(mounting_->refused());
  spaces_ = {space("a"), space("b")};
  auto& m = started(true);
  run(m.load_after_sign_in());
  if (mount_refused()) GTEST_SKIP() << "mounting is not allowed here";
  const fs::path a = root() / "Space a";
  const fs::path b = root() / "Space b";
  EXPECT_EQ(mounting_->mounted(), (std::map<std::string, fs::path>{{"a", a}, {"b", b}}));
  EXPECT_TRUE(is_mounted(a));
  EXPECT_TRUE(is_mounted(b));

  // "Open": the file manager is asked for the mounted folder.
  run(m.reveal_space(space("a")));
  ASSERT_EQ(workspace_->selected.size(), 1u);
  EXPECT_EQ(workspace_->selected[0], std::vector<fs::path>{a});
  EXPECT_FALSE(m.last_error());

  // The file manager fails: the error line says so.
  workspace_->select_fails = "no file manager answered";
  run(m.reveal_space(space("b")));
  ASSERT_EQ(workspace_->selected.size(), 2u);
  EXPECT_EQ(workspace_->selected[1], std::vector<fs::path>{b});
  ASSERT_TRUE(m.last_error());
  EXPECT_EQ(*m.last_error(), "The file manager couldn't show “Space b”: no file manager answered");

  // A space with no folder: said, and nothing asked of the file manager.
  workspace_->select_fails.reset();
  run(m.reveal_space(space("c")));
  EXPECT_EQ(workspace_->selected.size(), 2u);
  EXPECT_EQ(m.last_error(), "“Space c” isn't mounted as a folder yet.");

  // A sign-out: every mount goes.
  core().fire([](ostravane_ffi::FfiDelegate& d) { d.signed_out(); });
  ASSERT_TRUE(pump_until([&] { return mounting_->mounted().empty(); }));
  EXPECT_FALSE(is_mounted(a));
  EXPECT_FALSE(is_mounted(b));
  EXPECT_FALSE(fs::exists(a));
}

// Another program hosts the profile: the application goes on without
// mounts, and "Open" says why instead of doing nothing.
TEST_F(AppHostTest, AProfileHostedElsewhereShowsWhyOpenCannotWork) {
  auto held =
      ostravane_mount::HostLock::take(dir_.path() / "data" / ostravane_mount::HostLock::kFileName);
  ASSERT_TRUE(held.has_value());
  // As in the application, nothing else plays the system.
  ostravane_platform::ProviderSystem::install(nullptr);
  std::optional<std::string> refusal;
  mounting_ = ostravane_mount::MountingSystem::start(
      {dir_.path() / "data",
       root(),
       ostravane_fileprovider::FileProviderExtension::factory({&extension_maker_}),
       [](const std::string&) {},
       [&](const std::string& why) { refusal = why; },
       {}});
  mounting_->started().wait();
  ASSERT_TRUE(refusal);
  spaces_ = {space("a")};
  auto& m = started(true);
  m.set_mount_problem(*refusal);
  EXPECT_EQ(m.last_error(), refusal);
  m.dismiss_error();
  run(m.load_after_sign_in());
  EXPECT_TRUE(mounting_->mounted().empty());
  run(m.reveal_space(space("a")));
  EXPECT_TRUE(workspace_->selected.empty());
  EXPECT_EQ(m.last_error(), refusal);
  EXPECT_NE(refusal->find("process " + std::to_string(::getpid())), std::string::npos);
}

}  // namespace
}  // namespace ostravane_app
