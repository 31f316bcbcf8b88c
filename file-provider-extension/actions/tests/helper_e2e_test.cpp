// The helper end to end: the program itself, run as the declared action's
// Exec line runs it, on a real mount (the extension over FakeCore, skipped
// where mounting is refused), beside a copy of ostravane-desktop. A test
// HandoverServer listens at the handover socket (in a runtime folder of the
// test's own) in the running application's place: the link reaches it
// through ostravane-desktop's own handover. The mount's entries name their
// space and item through the front end's attributes, with no call to the
// extension.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "../../tests/fixture.hpp"
#include "ostravane_app/handover.hpp"
#include "ostravane_mount/mounts.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_file_actions {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiNode;
using ostravane_fileprovider::testing::ExtensionTest;
using ostravane_fileprovider::testing::kRoot;

class HelperEndToEnd : public ExtensionTest {
 protected:
  void SetUp() override {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    // The handover server's event loop.
    ostravane_testing::qt_application<QCoreApplication>();
    // The space's root holds one film.
    maker_.prepare([this](FakeCore& core) {
      script(core);
      core.ops.list_children.handle(
          [](const std::string&, const std::string& parent) -> CallResult<std::vector<FfiNode>> {
            if (parent != kRoot) return std::vector<FfiNode>{};
            return std::vector<FfiNode>{
                ostravane_fileprovider::testing::file_node("nod_cut", "cut.mov")};
          });
    });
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
    // The helper and ostravane-desktop, side by side; the running
    // application's end of the handover in a runtime folder of the test's.
    fs::create_directories(bin_);
    fs::copy_file(OSTRAVANE_FILE_ACTION_PROGRAM, bin_ / "ostravane-file-action");
    fs::copy_file(OSTRAVANE_DESKTOP, bin_ / "ostravane-desktop");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    xdg_.set("XDG_RUNTIME_DIR", runtime_);
    const auto socket = ostravane_app::handover_socket_path();
    ASSERT_TRUE(socket);
    ASSERT_EQ(socket->parent_path(), runtime_);
    server_ = std::make_unique<ostravane_app::HandoverServer>(
        *socket, [this](ostravane_app::HandoverRequest r) { received_.push_back(std::move(r)); });
    ASSERT_TRUE(server_->listen());
  }
  void TearDown() override {
    server_.reset();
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
  // The links of the requests received, waiting for `count` of them.
  std::vector<std::string> delivered(std::size_t count) {
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return received_.size() >= count; }));
    std::vector<std::string> links;
    for (const auto& request : received_) {
      for (const auto& url : request.urls) links.push_back(url.toString().toStdString());
    }
    return links;
  }

  ostravane_testing::TempDir dir_{"ostravane-file-action"};
  fs::path bin_ = dir_.path() / "bin";
  fs::path runtime_ = dir_.path() / "run";
  std::unique_ptr<ostravane_app::HandoverServer> server_;
  std::vector<ostravane_app::HandoverRequest> received_;
  std::shared_ptr<ostravane_mount::Mounts> mounts_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(HelperEndToEnd, AnActionOnTheMountReachesTheRunningApplicationAsItsLink) {
  const fs::path films = dir_.path() / "Ostravane" / "Films";
  ASSERT_TRUE(mounts_->mounted().contains(ostravane_fileprovider::testing::kSpace));
  ASSERT_TRUE(fs::exists(films / "cut.mov"));
  // A file's action, then the mount root's.
  EXPECT_EQ(run("ostravane.action.comments", films / "cut.mov"), 0);
  EXPECT_EQ(delivered(1),
            std::vector<std::string>{"ostravane://node/spc_1/nod_cut?action=comments"});
  EXPECT_EQ(run("ostravane.action.info", films), 0);
  EXPECT_EQ(delivered(2),
            (std::vector<std::string>{"ostravane://node/spc_1/nod_cut?action=comments",
                                      "ostravane://node/spc_1/root?action=info"}));
}

TEST_F(HelperEndToEnd, APathOutsideAnyMountExitsOneWithNothingDelivered) {
  std::ofstream(dir_.path() / "elsewhere.mov") << "x";
  EXPECT_EQ(run("ostravane.action.info", dir_.path() / "elsewhere.mov"), 1);
  EXPECT_EQ(run("ostravane.action.info", dir_.path() / "absent.mov"), 1);
  // An action on the mount afterwards is the only one the application
  // hears of.
  EXPECT_EQ(run("ostravane.action.info", dir_.path() / "Ostravane" / "Films"), 0);
  EXPECT_EQ(delivered(1), std::vector<std::string>{"ostravane://node/spc_1/root?action=info"});
}

}  // namespace
}  // namespace ostravane_file_actions
