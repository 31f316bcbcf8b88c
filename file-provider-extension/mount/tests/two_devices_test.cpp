// Two devices of one account, end to end: each an ostravane-mount of its
// own profile (data folder, secrets, mount root) over the core library and
// the FUSE front end, both against the service double's demo in this
// process. What one device does in its folder, the other's folder shows
// through its realtime loop; the double's model agrees with itself at the
// end. Skipped, with the reason, where /dev/fuse cannot be opened or
// mounting is refused.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_mount/host_lock.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/demo.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

extern char** environ;

namespace ostravane_mount {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ostravane_testing::eventually;

// How long a change may take from the service to the other device's
// folder, contents included.
constexpr auto kReach = 2s;
// How long a device's own save may take to reach the service: the front
// end hands a copy over two seconds after its last close, then uploads.
constexpr auto kSave = 30s;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable: " + std::string(std::strerror(errno)) + ">";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether `path` is listed in its folder and reads as `bytes`: opened as
// soon as it is listed, so that a copy that stays behind the newest version
// (a fetch overtaken by a change putting the older item back) fails.
bool shows(const fs::path& path, const std::string& bytes);

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

bool shows(const fs::path& path, const std::string& bytes) {
  if (!listing(path.parent_path()).contains(path.filename().string())) return false;
  return read_all(path) == bytes;
}

// `size` bytes that differ with `seed`.
std::string content(char seed, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 31 + i / 7);
  return out;
}

// One device: ostravane-mount in a profile of its own, signed in to the
// demo account with the e-mail code.
class Device {
 public:
  Device(std::string name, const std::string& server)
      : name_(std::move(name)), profile_("ostravane-device-" + name_) {
    for (const char* dir : {"home", "config", "data", "cache", "state", "runtime", "mnt"}) {
      fs::create_directories(profile_.path() / dir);
    }
    fs::permissions(profile_.path() / "runtime", fs::perms::owner_all);
    std::ofstream(profile_.path() / "config" / "group.ostravane.ini")
        << "[General]\nserverURL=\"" << server << "\"\n";
  }
  ~Device() { stop(); }

  // Starts the program; false when it could not be spawned.
  bool start() {
    std::vector<std::string> env;
    const std::set<std::string> replaced = {
        "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",          "XDG_CACHE_HOME",
        "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "OSTRAVANE_SECRET_STORE", "DBUS_SESSION_BUS_ADDRESS"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (!replaced.contains(var.substr(0, var.find('=')))) env.push_back(var);
    }
    const fs::path p = profile_.path();
    env.push_back("HOME=" + (p / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (p / "config").string());
    env.push_back("XDG_DATA_HOME=" + (p / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (p / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (p / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (p / "runtime").string());
    env.push_back("OSTRAVANE_SECRET_STORE=file");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string program = OSTRAVANE_MOUNT_PROGRAM;
    std::string root_flag = "--mount-root", root = mount_root().string();
    std::string sign_in_flag = "--sign-in", email = ostravane_testing::Demo::kEmail;
    std::vector<char*> argv{program.data(),      root_flag.data(), root.data(),
                            sign_in_flag.data(), email.data(),     nullptr};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string log = (p / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      ::close(in[1]);
      return false;
    }
    const std::string code = std::string(ostravane_testing::AuthRoutes::kCode) + "\n";
    const bool wrote =
        ::write(in[1], code.data(), code.size()) == static_cast<ssize_t>(code.size());
    ::close(in[1]);
    return wrote;
  }

  // The folders it printed once mounted (`count` of them), or nothing when
  // it ended or took longer than `limit`.
  std::optional<std::vector<fs::path>> mounted(std::size_t count, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<fs::path> folders;
    std::string pending;
    while (folders.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.starts_with("/")) folders.emplace_back(line);
      }
    }
    return folders;
  }

  // SIGTERM, as a person's logout sends it: the program unmounts and ends.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);  // the child's own time to unmount
      }
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    // Whatever a killed run left mounted goes too.
    std::error_code ec;
    for (fs::directory_iterator it(mount_root(), ec), end; !ec && it != end; it.increment(ec)) {
      (void)lazy_unmount(it->path());
    }
  }

  fs::path mount_root() const { return profile_.path() / "mnt"; }
  fs::path folder(const std::string& space_folder) const { return mount_root() / space_folder; }
  std::string log() const { return read_all(profile_.path() / "stderr.log"); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  ostravane_testing::TempDir profile_;
  pid_t pid_ = -1;
  int out_ = -1;
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC); fd < 0) {
      GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    } else {
      ::close(fd);
    }
    for (Device* d : {&a_, &b_}) {
      ASSERT_TRUE(d->start()) << "device " << d->name() << " could not start";
    }
    for (Device* d : {&a_, &b_}) {
      auto folders = d->mounted(2, 90s);
      if (!folders) {
        const std::string log = d->log();
        if (log.find("not permitted") != std::string::npos ||
            log.find("ermission denied") != std::string::npos) {
          GTEST_SKIP() << "mounting is not allowed here: " << log;
        }
        FAIL() << "device " << d->name() << " mounted nothing; its log:\n" << log;
      }
    }
  }

  // The node of the personal space named `name` (live), or "".
  std::string node_named(const std::string& name) {
    for (const auto& e : demo_.api().journal(space_)) {
      if (e["node"]["name"] == name && e["op"] != "node.deleted") return e["node_id"];
    }
    return {};
  }
  // Waits until the space's journal, past `after`, has an entry of `op`
  // for `node` (any node when empty); its seq, or 0.
  std::uint64_t journaled(const std::string& op, const std::string& node, std::uint64_t after) {
    std::uint64_t seq = 0;
    (void)eventually(
        [&] {
          for (const auto& e : demo_.api().journal(space_)) {
            if (e["seq"].get<std::uint64_t>() > after && e["op"] == op &&
                (node.empty() || e["node_id"] == node)) {
              seq = e["seq"];
              return true;
            }
          }
          return false;
        },
        kSave);
    return seq;
  }
  std::uint64_t seq() { return demo_.model().journal_seq(space_); }
  std::string logs() { return "A:\n" + a_.log() + "\nB:\n" + b_.log(); }

  ostravane_testing::ServiceDouble service_;
  ostravane_testing::Demo demo_{service_};
  const std::string space_ = demo_.personal_space();
  Device a_{"a", service_.base_url()};
  Device b_{"b", service_.base_url()};
};

TEST_F(TwoDevices, WhatOneSavesTheOtherShowsAndBothSavesOfOneFileAreKept) {
  const fs::path at_a = a_.folder("My Space");
  const fs::path at_b = b_.folder("My Space");
  ASSERT_TRUE(listing(at_b).contains("Welcome.txt")) << logs();

  // A new file on A: B lists it and reads its bytes within two seconds of
  // the service having it.
  const std::string first = content('a', 64 * 1024);
  std::uint64_t from = seq();
  write_all(at_a / "hello.txt", first);
  ASSERT_NE(journaled("version.created", "", from), 0u) << "A's save never came\n" << logs();
  const std::string node = node_named("hello.txt");
  ASSERT_FALSE(node.empty());
  EXPECT_TRUE(eventually([&] { return shows(at_b / "hello.txt", first); }, kReach))
      << "B lists " << ::testing::PrintToString(listing(at_b)) << " and reads "
      << read_all(at_b / "hello.txt").size() << " of its " << first.size() << " bytes\n"
      << logs();

  // An edit on B: A reads the new bytes, and the file has two versions.
  const std::string second = content('q', 48 * 1024);
  from = seq();
  write_all(at_b / "hello.txt", second);
  ASSERT_NE(journaled("version.created", node, from), 0u) << "B's save never came\n" << logs();
  EXPECT_TRUE(eventually([&] { return read_all(at_a / "hello.txt") == second; }, kReach)) << logs();
  EXPECT_EQ(demo_.api().versions(node).size(), 2u) << demo_.api().versions(node).dump();

  // A rename and a delete on A reach B.
  from = seq();
  fs::rename(at_a / "hello.txt", at_a / "renamed.txt");
  ASSERT_NE(journaled("node.renamed", node, from), 0u) << logs();
  EXPECT_TRUE(eventually(
      [&] {
        const auto names = listing(at_b);
        return names.contains("renamed.txt") && !names.contains("hello.txt");
      },
      kReach))
      << "B lists " << ::testing::PrintToString(listing(at_b));
  from = seq();
  fs::remove(at_a / "renamed.txt");
  ASSERT_NE(journaled("node.deleted", node, from), 0u) << logs();
  EXPECT_TRUE(eventually([&] { return !listing(at_b).contains("renamed.txt"); }, kReach))
      << "B lists " << ::testing::PrintToString(listing(at_b));

  // Both devices save one file from the same version: both versions are
  // kept, and the later saver hears that it saved over the other's.
  from = seq();
  write_all(at_a / "shared.txt", "base");
  ASSERT_NE(journaled("version.created", "", from), 0u) << logs();
  const std::string shared = node_named("shared.txt");
  ASSERT_TRUE(eventually([&] { return shows(at_b / "shared.txt", "base"); }, kReach));
  from = seq();
  write_all(at_a / "shared.txt", "from A");
  write_all(at_b / "shared.txt", "from device B");
  const std::uint64_t one = journaled("version.created", shared, from);
  ASSERT_NE(one, 0u) << logs();
  ASSERT_NE(journaled("version.created", shared, one), 0u) << logs();
  const json versions = demo_.api().versions(shared);
  ASSERT_EQ(versions.size(), 3u) << versions.dump();
  EXPECT_EQ(versions[2]["superseded_version_id"], versions[1]["id"]) << versions.dump();
  const bool b_later = versions[2]["size"] == std::string("from device B").size();
  const Device& later = b_later ? b_ : a_;
  const Device& earlier = b_later ? a_ : b_;
  // The notice follows the service's answer, which the journal already has.
  EXPECT_TRUE(eventually(
      [&] {
        return later.log().find("saved over a newer version by Ana Novak") != std::string::npos;
      },
      kReach))
      << later.name() << "'s log:\n"
      << later.log();
  EXPECT_EQ(earlier.log().find("saved over a newer version"), std::string::npos);

  EXPECT_EQ(demo_.disagreements(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostravane_mount
