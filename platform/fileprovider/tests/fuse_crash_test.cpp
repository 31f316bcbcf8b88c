// What an application saved through the mount outlives the mount's
// process: the front end runs in a child (over a service kept on disk),
// killed at random points of a writer's files and stopped, then started
// again. Skipped where /dev/fuse cannot be opened or mounting is refused.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostravane_testing::eventually;

// The front end's process, its standard output read for its first line.
class Child {
 public:
  // Empty when it started; else why not (skip when `refused`).
  std::string start(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return std::string("not started: ") + std::strerror(spawned);
    }
    // Its first line, within 20 s.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buf[256];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (line == "ready\n") return "";
    if (line.starts_with("refused")) refused = true;
    return line.empty() ? "no answer" : line;
  }
  // Exit status, or 128 + signal.
  int stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() { stop(SIGKILL); }
  bool refused = false;

 private:
  pid_t pid_ = -1;
};

// A mount whose process died stays until unmounted.
void unmount_dead(const fs::path& at) {
  if (::umount2(at.c_str(), MNT_DETACH) == 0) return;
  const std::string command = "fusermount3 -u -z '" + at.string() + "' 2>/dev/null";
  (void)std::system(command.c_str());
}

// The files at the service, by name: how many items have it, and the
// bytes of the last one.
std::map<std::string, std::pair<int, std::string>> at_service(const fs::path& service) {
  std::map<std::string, std::pair<int, std::string>> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(service / "items", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.ends_with(".tmp")) continue;
    std::ifstream in(entry.path());
    std::string parent, name;
    if (!std::getline(in, parent) || !std::getline(in, name)) continue;
    auto& [count, bytes] = out[name];
    ++count;
    bytes = ostravane_testing::read_file(service / "data" / id);
  }
  return out;
}

// Writes files one after another (open, write, fsync, close; every other
// one written and synced in two parts) until one fails; a file all four answered 0 for is
// acknowledged. `step` counts the calls made, so that a kill can be aimed at one. The files are
// opened through a descriptor of the mount's folder, which keeps the mount (a stopped front end
// cannot leave the writer in the folder under it).
struct Writer {
  int folder = -1;
  std::string prefix;
  std::mt19937_64& random;
  std::mutex mutex;
  std::map<std::string, std::string> acknowledged;
  std::atomic<int> step{0};
  std::atomic<bool> done{false};

  void run() {
    write_files();
    done = true;
  }
  void write_files() {
    std::uniform_int_distribution<int> kind(0, 9);
    for (int i = 0; i < 200; ++i) {
      const std::string name = prefix + std::to_string(i);
      // Mostly small; now and then empty or up to 2 MiB.
      const int k = kind(random);
      const std::size_t size = k == 0 ? 0 : k < 8 ? 1 + random() % 65536 : random() % (2u << 20);
      std::string bytes(size, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ++step;
      if (fd < 0) return;
      bool ok = true;
      const auto write_up_to = [&](std::size_t& done, std::size_t end) {
        while (ok && done < end) {
          const ssize_t w = ::write(fd, bytes.data() + done, end - done);
          ok = w > 0;
          if (ok) done += static_cast<std::size_t>(w);
        }
      };
      std::size_t done = 0;
      if (i % 2 == 1) {
        // Every other file in two parts, each synced.
        write_up_to(done, size / 2);
        ++step;
        ok = ok && ::fsync(fd) == 0;
        ++step;
      }
      write_up_to(done, size);
      ++step;
      ok = ok && ::fsync(fd) == 0;
      ++step;
      ok = ::close(fd) == 0 && ok;
      ++step;
      if (!ok) return;
      std::lock_guard lock(mutex);
      acknowledged.emplace(name, std::move(bytes));
    }
  }
};

TEST(FuseCrashTest, EveryFileSyncedAndClosedReachesTheServiceOnceThroughKillsAndStops) {
  const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (dev < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
  ::close(dev);
  ostravane_testing::TempDir dir{"fuse-crash"};
  const fs::path mnt = dir.path() / "mnt";
  const fs::path service = dir.path() / "service";
  fs::create_directories(mnt);
  // Whatever happens, no mount is left behind (the children are gone
  // first: each one's end kills it).
  struct Unmount {
    fs::path at;
    ~Unmount() { unmount_dead(at); }
  } unmount{mnt};
  const std::vector<std::string> argv = {OSTRAVANE_FUSE_CRASH_CHILD, mnt.string(),
                                         (dir.path() / "copies").string(), service.string(),
                                         (dir.path() / "host").string()};
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);

  std::map<std::string, std::string> acknowledged;
  const int rounds[] = {SIGKILL, SIGKILL, SIGTERM, SIGKILL, SIGKILL, SIGTERM, SIGKILL};
  int round = 0;
  for (const int signal : rounds) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child;
    const std::string started = child.start(argv);
    if (child.refused) GTEST_SKIP() << "mounting is not allowed here: " << started;
    ASSERT_EQ(started, "");
    // What was acknowledged before shows in the mount, sent or not.
    for (const auto& [name, bytes] : acknowledged) {
      const std::string shown = ostravane_testing::read_file(mnt / name);
      ASSERT_TRUE(shown == bytes) << name << ": " << shown.size() << " bytes shown of "
                                  << bytes.size();
    }
    const int folder = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    Writer writer{folder, "r" + std::to_string(round) + "-", random};
    // Stopped at a random call of one of the first few files.
    const int at = 1 + static_cast<int>(random() % 40);
    std::thread writing([&] { writer.run(); });
    EXPECT_TRUE(eventually([&] { return writer.step >= at || writer.done; }, 30s));
    const int status = child.stop(signal);
    writing.join();
    ::close(folder);
    if (signal == SIGTERM) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(status, 128 + SIGKILL);
      unmount_dead(mnt);
    }
    acknowledged.merge(writer.acknowledged);
    ++round;
  }
  ASSERT_FALSE(acknowledged.empty());

  // A last start sends what is left.
  Child child;
  ASSERT_EQ(child.start(argv), "");
  const auto all_sent = [&] {
    const auto sent = at_service(service);
    for (const auto& [name, bytes] : acknowledged) {
      auto it = sent.find(name);
      if (it == sent.end() || it->second.second != bytes) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(all_sent, 30s));
  EXPECT_EQ(child.stop(SIGTERM), 0);

  // Each with its bytes, none twice (also none of those not acknowledged).
  const auto sent = at_service(service);
  for (const auto& [name, bytes] : acknowledged) {
    auto it = sent.find(name);
    ASSERT_NE(it, sent.end()) << name << " was lost";
    EXPECT_EQ(it->second.second.size(), bytes.size()) << name;
    EXPECT_TRUE(it->second.second == bytes) << name << " has other bytes";
  }
  for (const auto& [name, count_bytes] : sent) EXPECT_EQ(count_bytes.first, 1) << name;
}

}  // namespace
