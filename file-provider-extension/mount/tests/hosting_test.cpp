// One host per profile and the system a process hosts its domains with:
// the lock and its message, the mountinfo reading, a stale mount of a
// killed host cleared by the next, and MountingSystem keeping real FUSE
// mounts matching the domains (skipped where mounting is refused).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "../../tests/fixture.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_mount/host_lock.hpp"
#include "ostravane_mount/mounting_system.hpp"
#include "ostravane_testing/child.hpp"

namespace ostravane_mount {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_fileprovider::testing::ExtensionTest;
using ostravane_testing::eventually;

std::string mountinfo_text() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_mounted(const fs::path& folder) {
  for (const auto& m : parse_mountinfo(mountinfo_text())) {
    if (m.point == folder) return true;
  }
  return false;
}

// Why FUSE cannot mount here, or nothing.
std::optional<std::string> fuse_unavailable() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fd);
  return std::nullopt;
}

TEST(HostLock, ASecondHolderIsRefusedWithTheFirstsProcessIdUntilItLetsGo) {
  ostravane_testing::TempDir dir("ostravane-lock");
  const fs::path file = dir.path() / "data" / HostLock::kFileName;
  {
    auto first = HostLock::take(file);
    ASSERT_TRUE(first.has_value()) << first.error();

    auto second = HostLock::take(file);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("process " + std::to_string(::getpid())), std::string::npos)
        << second.error();

    // Another process is refused as well (the lock is the open file's, not
    // the process's).
    ostravane_testing::Child other([&] { return HostLock::take(file).has_value() ? 0 : 3; });
    EXPECT_EQ(other.wait(), 3);
  }
  // Once the holder lets go, the next one takes it.
  auto third = HostLock::take(file);
  EXPECT_TRUE(third.has_value());
}

TEST(StaleMounts, OnlyRecordedMountsOfOursCountWhereverTheirRoot) {
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "61 29 0:50 / /home/ana/Ostravane/Design\\040Team rw,nosuid,nodev shared:33 - "
      "fuse.ostravane ostravane rw,user_id=0,group_id=0\n"
      "62 29 0:51 / /home/ana/Ostravane/Personal rw - fuse.ostravane ostravane rw\n"
      "63 29 0:52 / /home/ana/Ostravane/Other rw - fuse.sshfs host:/x rw\n"
      "64 29 0:53 / /home/ana/Elsewhere/Personal rw - fuse.ostravane ostravane rw\n"
      "broken line\n"
      "65 29 0:54 / /home/ana/Ostravane/Personal/inner rw - fuse ostravane rw\n"
      "66 29 0:55 / /home/ana/Ostravane/Unrecorded rw - fuse.ostravane ostravane rw\n";
  const auto mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 7u);
  EXPECT_EQ(mounts[1],
            (MountEntry{"/home/ana/Ostravane/Design Team", "fuse.ostravane", "ostravane"}));
  const std::vector<fs::path> recorded = {
      "/home/ana/Ostravane/Design Team", "/home/ana/Ostravane/Personal",
      "/home/ana/Ostravane/Other", "/home/ana/Elsewhere/Personal",
      "/home/ana/Ostravane/Personal/inner"};
  // Not recorded (another profile's) or not ours: kept. A recorded mount
  // under another root (ostravane-mount --mount-root, then the application)
  // is this profile's too.
  EXPECT_EQ(stale_mounts(mounts, recorded),
            (std::vector<fs::path>{
                "/home/ana/Ostravane/Personal/inner", "/home/ana/Ostravane/Design Team",
                "/home/ana/Ostravane/Personal", "/home/ana/Elsewhere/Personal"}));
  EXPECT_TRUE(stale_mounts(mounts, {"/home/ana/Ostravane/Third"}).empty());
}

// The kernel lists a mount point with its links resolved; a record that
// spells it through a symbolic link still names it.
TEST(StaleMounts, ARecordedFolderIsMatchedThroughASymbolicLink) {
  ostravane_testing::TempDir dir("ostravane-stale-link");
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir.path() / "link");
  const fs::path resolved = fs::canonical(real) / "Films";
  const std::string text =
      "61 29 0:50 / " + resolved.string() + " rw - fuse.ostravane ostravane rw\n";
  EXPECT_EQ(stale_mounts(parse_mountinfo(text), {dir.path() / "link" / "Films"}),
            std::vector<fs::path>{resolved});
}

// The owner lets go while the worker is still setting the system up: the
// system ends on the owner's thread, after the set-up, and nothing of it is
// used once freed.
TEST(MountingSystemLife, TheOwnerMayLetGoWhileTheSetUpRuns) {
  ostravane_testing::TempDir dir("ostravane-letgo");
  const fs::path data = dir.path() / "data";
  // Held here, so that the set-up is refused and calls back from inside.
  auto held = HostLock::take(data / HostLock::kFileName);
  ASSERT_TRUE(held.has_value()) << held.error();

  std::promise<std::weak_ptr<MountingSystem>> handed;
  auto weak_future = handed.get_future();
  std::promise<void> in_set_up;
  std::atomic<bool> let_go_seen = false;
  auto owner = MountingSystem::start({data,
                                      dir.path() / "Ostravane",
                                      nullptr,
                                      [](const std::string&) {},
                                      [&](const std::string&) {
                                        // On the worker, in the middle of the set-up.
                                        in_set_up.set_value();
                                        const auto weak = weak_future.get();
                                        let_go_seen = eventually([&] { return weak.expired(); },
                                                                 std::chrono::seconds(5));
                                      },
                                      {}});
  const std::weak_ptr<MountingSystem> weak = owner;
  handed.set_value(weak);
  in_set_up.get_future().wait();
  std::thread letting_go([&] { owner.reset(); });
  letting_go.join();
  EXPECT_TRUE(let_go_seen);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(op::ProviderSystem::installed(), nullptr);
}

class MountingSystemTest : public ExtensionTest {
 protected:
  void SetUp() override {
    if (auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    for (auto& system : systems_) system->stop().wait();
  }
  std::shared_ptr<MountingSystem> start_system() {
    auto system = MountingSystem::start(
        {dir_.path() / "data",
         root(),
         ostravane_fileprovider::FileProviderExtension::factory({core_maker_}),
         [this](const std::string& line) {
           std::lock_guard lock(log_mutex_);
           log_.push_back(line);
         },
         nullptr,
         {}});
    systems_.push_back(system);
    system->started().wait();
    return system;
  }
  // Skips the test when the log says mounting was refused.
  bool mount_refused() {
    std::lock_guard lock(log_mutex_);
    for (const auto& line : log_) {
      if (line.find("not permitted") != std::string::npos ||
          line.find("ermission denied") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  fs::path root() const { return dir_.path() / "Ostravane"; }

  ostravane_testing::TempDir dir_{"ostravane-hosting"};
  std::vector<std::shared_ptr<MountingSystem>> systems_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// The domain manager's calls reach the host and the mounts follow: a sync
// mounts the space before it completes (its root URL is the mounted
// folder, which lists), a second system on the profile is refused while
// the first keeps serving, and removing every domain leaves no mount.
TEST_F(MountingSystemTest, DomainsAreMountedAsTheyComeAndGoAndOneHostServesAProfile) {
  auto system = start_system();
  ASSERT_FALSE(system->refused());
  ASSERT_EQ(op::ProviderSystem::installed(), system);

  auto synced = run(ostravane_kit::DomainManager::sync({space()}));
  ASSERT_TRUE(synced.has_value()) << synced.error().describe();
  if (mount_refused()) GTEST_SKIP() << "mounting is not allowed here";
  const fs::path folder = root() / "Films";
  EXPECT_EQ(system->mounted(),
            (std::map<std::string, fs::path>{{ostravane_fileprovider::testing::kSpace, folder}}));
  EXPECT_TRUE(is_mounted(folder));
  auto url = run(ostravane_kit::DomainManager::root_url(ostravane_fileprovider::testing::kSpace));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, folder);
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(folder, ec)) << ec.message();
  EXPECT_EQ(read_mount_record(dir_.path() / "data" / "mount" / "mounted"),
            std::vector<fs::path>{folder});

  // A second host of the profile: refused with the first's process id, and
  // installed nowhere; the first goes on.
  std::optional<std::string> heard;
  auto second =
      MountingSystem::start({dir_.path() / "data",
                             dir_.path() / "Second",
                             ostravane_fileprovider::FileProviderExtension::factory({core_maker_}),
                             [](const std::string&) {},
                             [&](const std::string& why) { heard = why; },
                             {}});
  systems_.push_back(second);
  second->started().wait();
  ASSERT_TRUE(second->refused());
  EXPECT_EQ(heard, second->refused());
  EXPECT_NE(second->refused()->find("process " + std::to_string(::getpid())), std::string::npos)
      << *second->refused();
  EXPECT_TRUE(second->mounted().empty());
  EXPECT_EQ(op::ProviderSystem::installed(), system);
  EXPECT_TRUE(is_mounted(folder));
  EXPECT_TRUE(fs::is_directory(folder, ec));

  auto removed = run(ostravane_kit::DomainManager::remove_all());
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(system->mounted().empty());
  EXPECT_FALSE(is_mounted(folder));
  EXPECT_FALSE(fs::exists(folder));
  auto after = run(ostravane_kit::DomainManager::root_url(ostravane_fileprovider::testing::kSpace));
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

// A host killed while it mounted leaves a dead mount; the next host of the
// profile unmounts it before mounting again: also when the mount root was
// reached through a symbolic link, or when the next host uses another root
// (the application and ostravane-mount taking turns on one profile).
TEST(StaleMounts, AKilledHostsMountIsClearedByTheNextStart) {
  if (auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    const char* killed_root;  // as the killed host spelled it
    const char* next_root;
  };
  const Case cases[] = {
      {"the same root", "Ostravane", "Ostravane"},
      {"a root through a symbolic link", "link/Ostravane", "link/Ostravane"},
      {"another root", "Ostravane", "Elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostravane_testing::TempDir dir("ostravane-stale");
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    const fs::path data = dir.path() / "data";
    const fs::path root = dir.path() / c.killed_root;
    ostravane_testing::Signal ready;
    // The host mounts, says so and is killed (by itself: SIGKILL, no clean-up).
    ostravane_testing::Child host([&] {
      auto lock = HostLock::take(data / HostLock::kFileName);
      if (!lock) return 2;
      auto provider = op::ProviderHost::start({data / "mount" / "host", nullptr});
      std::promise<void> added;
      provider->add({op::DomainIdentifier("spc_1"), "Films"}, [&](auto) { added.set_value(); });
      added.get_future().wait();
      Mounts mounts({provider,
                     root,
                     data / "mount" / "copies",
                     [](const std::string&) {},
                     {},
                     data / "mount" / "mounted"});
      mounts.apply({{op::DomainIdentifier("spc_1"), "Films"}});
      ready.send(mounts.mounted().empty() ? 'n' : 'y');
      ::raise(SIGKILL);
      return 0;
    });
    const char got = ready.receive();
    EXPECT_EQ(host.wait(), 128 + SIGKILL);
    if (got != 'y') GTEST_SKIP() << "mounting is not allowed here";
    // As the kernel lists it.
    const fs::path folder = fs::canonical(root) / "Films";
    ASSERT_TRUE(is_mounted(folder));

    // The next host's start: before anything mounts, the dead mount goes.
    std::vector<std::string> log;
    std::mutex log_mutex;
    auto next = MountingSystem::start({data,
                                       dir.path() / c.next_root,
                                       nullptr,
                                       [&](const std::string& line) {
                                         std::lock_guard lock(log_mutex);
                                         log.push_back(line);
                                       },
                                       nullptr,
                                       {}});
    next->started().wait();
    EXPECT_FALSE(next->refused());
    EXPECT_FALSE(is_mounted(folder));
    if (is_mounted(folder)) (void)clear_stale_mounts(data / "mount" / "mounted", nullptr);
    EXPECT_FALSE(fs::exists(folder));
    {
      std::lock_guard lock(log_mutex);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find("stale mount"), std::string::npos) << log[0];
      EXPECT_NE(log[0].find(folder.string()), std::string::npos) << log[0];
    }
    next->stop().wait();
  }
}

}  // namespace
}  // namespace ostravane_mount
