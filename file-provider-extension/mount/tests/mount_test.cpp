// ostravane-mount's parts: the folder names, the mounts following the
// domains (real FUSE mounts of the extension over FakeCore, skipped where
// mounting is refused), and the program following the session's events.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "../../tests/fixture.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_mount/mounts.hpp"
#include "ostravane_mount/program.hpp"
#include "ostravane_testing/umask.hpp"

namespace ostravane_mount {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_bindings::FakeCoreMaker;
using ostravane_ffi::FfiSpace;
using ostravane_fileprovider::testing::ExtensionTest;
using ostravane_testing::eventually;

TEST(MountFolderNames, DisplayNamesBecomeSafeFolderNames) {
  // The é takes two bytes, at indexes 199 and 200, so a cut at 200 bytes would keep only its first
  // half. The expected name drops the whole character and ends after 199 bytes.
  const std::string long_name = std::string(199, 'a') + "\xC3\xA9" + "tail";  // é across byte 200
  // A slash turns into a colon, since no folder name can hold one. Outer blanks go, a leading dot
  // and control bytes become underscores, and a name that is empty, blank, "." or ".." falls back
  // to "Space". The NUL case gives its length, 8, because a plain literal would end at the NUL.
  const struct {
    std::string display;
    std::string folder;
  } cases[] = {
      {"Films", "Films"},
      {"Cuts/2024", "Cuts:2024"},
      {"..", "Space"},
      {".", "Space"},
      {"", "Space"},
      {"   ", "Space"},
      {"  Stills\t", "Stills"},
      {".config", "_config"},
      {"a\nb\x7f", "a_b_"},
      {std::string("nul\0here", 8), "nul_here"},
      {long_name, std::string(199, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_folder_name(c.display), c.folder) << c.display;
  }
  // The names come back in the order of the domains. The second "Films" gets " 2"; "Stills" gets
  // it too, although only one domain has that name, because the predicate below calls it taken.
  // "Films/" becomes "Films:", which clashes with nothing and needs no number.
  const std::vector<op::Domain> domains{{op::DomainIdentifier("s1"), "Films"},
                                        {op::DomainIdentifier("s2"), "Films"},
                                        {op::DomainIdentifier("s3"), "Stills"},
                                        {op::DomainIdentifier("s4"), "Films/"}};
  EXPECT_EQ(folder_names(domains, [](const std::string& name) { return name == "Stills"; }),
            (std::vector<std::string>{"Films", "Films 2", "Stills 2", "Films:"}));
  EXPECT_EQ(encoded_identifier("spc_01-AZ"), "spc_01-AZ");
  // Dots are encoded as well as slashes, so an identifier can never act as a step up in a path.
  // Each such byte becomes a percent sign and two hex digits: 2E, 2E, 2F, then x, 20 for the
  // space, and y.
  EXPECT_EQ(encoded_identifier("../x y"), "%2E%2E%2Fx%20y");
}

// The mount points of this process's namespace.
std::set<fs::path> mount_points() {
  std::set<fs::path> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string skip, point;
    // The mount point is the fifth field of a mountinfo line, so four are read and dropped.
    fields >> skip >> skip >> skip >> skip >> point;
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      // The kernel writes a space in a path as a backslash and three octal digits. "Stills\0402"
      // is decoded to "Stills 2", as octal 040 is 32; without this, folders with a number after
      // their name would not be found.
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    out.insert(decoded);
  }
  return out;
}

class MountsTest : public ExtensionTest {
 protected:
  void SetUp() override {
    // Opening the device is tried first because a skip here returns before anything is built.
    // mounts_ then stays null, which is why TearDown checks it.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    start_host();
    // The options take host_, so the host has to be started first. The log callback writes to log_
    // under log_mutex_, the same lock its readers take.
    mounts_ = std::make_shared<Mounts>(Mounts::Options{host_,
                                                       dir_.path() / "Ostravane",
                                                       dir_.path() / "copies",
                                                       [this](const std::string& line) {
                                                         std::lock_guard lock(log_mutex_);
                                                         log_.push_back(line);
                                                       },
                                                       {}});
  }
  void TearDown() override {
    // Unmounting happens here, while the log and the temporary folder still exist. The log members
    // are declared after mounts_ and are destroyed before it, yet the callback given to the mounts
    // uses them.
    if (mounts_) mounts_->clear();
  }
  // Skips the test when the first mount is refused.
  void apply(const std::vector<op::Domain>& domains) {
    // A skip inside this helper only returns from the helper, so a test has to check IsSkipped()
    // itself after calling it. The second search text leaves out its first letter to match either
    // case.
    mounts_->apply(domains);
    std::lock_guard lock(log_mutex_);
    for (const auto& line : log_) {
      if (line.find("not permitted") != std::string::npos ||
          line.find("ermission denied") != std::string::npos) {
        GTEST_SKIP() << "mounting is not allowed here: " << line;
      }
    }
  }
  // The mount table is read anew on each call, so a plain folder left at the path does not count
  // as mounted.
  bool is_mounted(const fs::path& folder) { return mount_points().contains(folder); }
  fs::path root() const { return dir_.path() / "Ostravane"; }

  ostravane_testing::TempDir dir_{"ostravane-mounts"};
  std::shared_ptr<Mounts> mounts_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(MountsTest, FollowTheDomainsMovingARenamedOneAndSparingThePersonsFiles) {
  // The person's own folder of the name a space takes stays as it is.
  fs::create_directories(root() / "Stills");
  std::ofstream(root() / "Stills" / "mine.txt") << "mine";
  const op::Domain films{op::DomainIdentifier(ostravane_fileprovider::testing::kSpace), "Films"};
  const op::Domain stills{op::DomainIdentifier("spc_2"), "Stills"};
  apply({films, stills});
  if (IsSkipped()) return;
  // The map goes from domain identifier to folder. "Stills" already exists as an ordinary folder,
  // so spc_2 lands in "Stills 2".
  EXPECT_EQ(mounts_->mounted(),
            (std::map<std::string, fs::path>{{films.identifier.text(), root() / "Films"},
                                             {"spc_2", root() / "Stills 2"}}));
  EXPECT_TRUE(is_mounted(root() / "Films"));
  EXPECT_TRUE(is_mounted(root() / "Stills 2"));

  // A rename moves the mount; the domain that went is unmounted and its
  // folder removed; the person's folder is untouched.
  apply({{films.identifier, "Films/Cuts"}});
  // The identifier is the same as before, so the new display name counts as a rename and not as
  // another domain. The map has to hold one entry, at the new place.
  EXPECT_EQ(mounts_->mounted(),
            (std::map<std::string, fs::path>{{films.identifier.text(), root() / "Films:Cuts"}}));
  EXPECT_TRUE(is_mounted(root() / "Films:Cuts"));
  EXPECT_FALSE(is_mounted(root() / "Films"));
  EXPECT_FALSE(is_mounted(root() / "Stills 2"));
  EXPECT_FALSE(fs::exists(root() / "Films"));
  EXPECT_FALSE(fs::exists(root() / "Stills 2"));
  EXPECT_TRUE(fs::exists(root() / "Stills" / "mine.txt"));

  // Applying the same list again leaves the mount as it is.
  apply({{films.identifier, "Films/Cuts"}});
  EXPECT_TRUE(is_mounted(root() / "Films:Cuts"));

  // Clearing has three effects, checked one by one: the map is emptied, the mount is gone from the
  // kernel's table, and the folder itself is removed.
  mounts_->clear();
  EXPECT_TRUE(mounts_->mounted().empty());
  EXPECT_FALSE(is_mounted(root() / "Films:Cuts"));
  EXPECT_FALSE(fs::exists(root() / "Films:Cuts"));
}

TEST_F(MountsTest, TheMountRootIsWritableByItsOwnerAloneWhateverTheUmask) {
  // With a umask of 0 nothing is masked out of a new folder's mode, so the 0755 expected below has
  // to come from the mounting code itself. A folder made with mode 0777 would keep it here and
  // fail the test.
  const ostravane_testing::Umask open(0);
  apply({{op::DomainIdentifier(ostravane_fileprovider::testing::kSpace), "Films"}});
  if (IsSkipped()) return;
  EXPECT_EQ(ostravane_testing::mode_of(root().c_str()), 0755u);
  EXPECT_TRUE(is_mounted(root() / "Films"));
}

// The program over a session of its own (FakeCore): the first sync mounts
// the listed spaces and starts realtime; a space list change syncs again
// (a rename moves the mount); a space's change signals its working set; a
// sign-out unmounts and removes every domain.
TEST_F(MountsTest, TheProgramFollowsTheSessionsEvents) {
  FakeCoreMaker program_maker;
  // The handler reads spaces_ at each call and under mu_, so a list set later in the test is what
  // the next sync gets.
  program_maker.prepare([this](FakeCore& core) {
    script(core);
    core.ops.refresh_spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> {
      std::lock_guard lock(mu_);
      return spaces_;
    });
  });
  auto session =
      ostravane_kit::OstravaneSession::make("http://127.0.0.1:9", dir_.path() / "program",
                                            std::make_shared<ostravane_kit::KeychainTokenStore>(
                                                "ostravane.MountTest", "", "http://127.0.0.1:9"),
                                            program_maker);
  ASSERT_TRUE(session.has_value());
  // The pool has a single thread, so the work posted to it runs one piece at a time.
  boost::asio::thread_pool control(1);
  // Atomic because the test thread polls it while the program's callback may set it from another
  // thread.
  std::atomic<bool> signed_out = false;
  auto program = MountProgram::make({*session, mounts_, control.get_executor(),
                                     [](const std::string&) {}, [&] { signed_out = true; }});
  FakeCore& core = *program_maker.core();

  run(boost::asio::co_spawn(control, program->start(), boost::asio::use_awaitable));
  // Here the program applies the domains itself, so the fixture's apply() and its search of the
  // log are not used. An empty map after the first sync is taken as mounting refused, with the
  // first log line as the reason if there is one.
  if (mounts_->mounted().empty()) {
    std::lock_guard lock(log_mutex_);
    GTEST_SKIP() << "mounting is not allowed here: " << (log_.empty() ? "" : log_.front());
  }
  EXPECT_EQ(mounts_->mounted(), (std::map<std::string, fs::path>{
                                    {ostravane_fileprovider::testing::kSpace, root() / "Films"}}));
  EXPECT_EQ(core.ops.start_realtime.calls().size(), 1u);

  set_spaces({FfiSpace{ostravane_fileprovider::testing::kSpace, "Rushes", "editor",
                       ostravane_fileprovider::testing::kRoot, 0}});
  // The count is read before the event is fired. Read afterwards, it could already include the
  // sync waited for, and the wait would run out.
  const int before = program->syncs_done();
  core.fire([](ostravane_ffi::FfiDelegate& d) { d.spaces_changed(); });
  ASSERT_TRUE(eventually([&] { return program->syncs_done() > before; }));
  EXPECT_EQ(mounts_->mounted(), (std::map<std::string, fs::path>{
                                    {ostravane_fileprovider::testing::kSpace, root() / "Rushes"}}));
  EXPECT_TRUE(is_mounted(root() / "Rushes"));

  const int signalled = host_->signalled_enumerations();
  core.fire([](ostravane_ffi::FfiDelegate& d) {
    d.space_changed(ostravane_fileprovider::testing::kSpace);
  });
  EXPECT_TRUE(eventually([&] { return host_->signalled_enumerations() > signalled; }));

  core.fire([](ostravane_ffi::FfiDelegate& d) { d.signed_out(); });
  ASSERT_TRUE(eventually([&] { return signed_out.load(); }));
  // Checked as soon as the sign-out callback has been seen, with no further wait, so the program
  // must call back only once the mounts are gone.
  EXPECT_TRUE(mounts_->mounted().empty());
  EXPECT_FALSE(is_mounted(root() / "Rushes"));
  // get_domains answers through a callback; the promise turns that into a value the test can block
  // on.
  std::promise<std::expected<std::vector<op::Domain>, op::ProviderError>> domains;
  host_->get_domains([&](auto r) { domains.set_value(std::move(r)); });
  auto left = domains.get_future().get();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
  // Waits for the pool's remaining work before the locals go. signed_out is declared after the
  // pool and is destroyed first, while the program's callback holds a reference to it.
  control.join();
}

}  // namespace
}  // namespace ostravane_mount
