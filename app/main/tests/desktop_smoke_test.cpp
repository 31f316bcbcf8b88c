// ostravane-desktop under Xvfb on a private bus: it starts, with a tray on
// the desktop or without one, draws its panel without a QML warning, and
// exits 0 on SIGTERM; with the demo's account signed in it shows the spaces
// as folders until it stops.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop_session_support.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/process_guard.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/x11_clients.hpp"

namespace {

QCoreApplication& app() { return *ostravane_testing::qt_application(); }

using ostravane_testing::FakeTray;

class DesktopSmokeTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& display = ostravane_testing::XvfbDisplay::shared();
    if (!display.running()) GTEST_SKIP() << display.reason();
    auto& bus = ostravane_testing::PrivateBus::shared();
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    app();
  }

  // Starts the application, waits for its first line, runs
  // `while_running`, stops it with SIGTERM; its first line, and what it
  // wrote on standard error.
  std::pair<std::string, std::string> run_and_stop(
      const std::function<void()>& while_running = {}) {
    ostravane_testing::TempDir home("ostravane-home");
    // A runtime folder of its own: the start never hands over to another.
    ostravane_testing::TempDir runtime("ostravane-runtime");
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    QProcess desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    env.insert("OSTRAVANE_SECRET_STORE", "file");
    // Its keyboard library reads strings the way the strict check rejects;
    // the display's OpenGL driver keeps what the leak check cannot name.
    env.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
    desktop.setProcessEnvironment(env);
    desktop.start(OSTRAVANE_DESKTOP, {});
    EXPECT_TRUE(desktop.waitForStarted(10'000));
    std::string line;
    while (line.find('\n') == std::string::npos && desktop.waitForReadyRead(60'000)) {
      line += desktop.readAllStandardOutput().toStdString();
    }
    if (while_running) while_running();
    // What the panel's first frames say comes before the answer to a call
    // that the event loop answers after them. (A process that has gone has
    // no id: 0 would be this test's own group.)
    if (desktop.processId() > 0) ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
    EXPECT_TRUE(desktop.waitForFinished(30'000));
    EXPECT_EQ(desktop.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desktop.exitCode(), 0);
    return {line, desktop.readAllStandardError().toStdString()};
  }
};

// Whether another client's grab of Alt+Space is refused (a granted one is
// let go at once).
bool alt_space_taken() {
  ostravane_testing::X11Client other;
  const xcb_setup_t* setup = xcb_get_setup(other.conn());
  // Space's keycode, from the keyboard map.
  auto* map = xcb_get_keyboard_mapping_reply(
      other.conn(),
      xcb_get_keyboard_mapping(other.conn(), setup->min_keycode,
                               setup->max_keycode - setup->min_keycode + 1),
      nullptr);
  if (map == nullptr) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t space = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map); ++i) {
    if (syms[i] == 0x20) {
      space = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
      break;
    }
  }
  std::free(map);
  xcb_generic_error_t* error = xcb_request_check(
      other.conn(), xcb_grab_key_checked(other.conn(), 1, other.root(), XCB_MOD_MASK_1, space,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (error == nullptr) {
    xcb_ungrab_key(other.conn(), space, other.root(), XCB_MOD_MASK_1);
    other.sync();
    return false;
  }
  std::free(error);
  return true;
}

TEST_F(DesktopSmokeTest, WithoutATrayThePanelIsAWindow) {
  // Once started, the application holds its shortcut.
  bool held = false;
  const auto [line, errors] =
      run_and_stop([&] { held = ostravane_testing::eventually(alt_space_taken); });
  EXPECT_TRUE(held);
  EXPECT_EQ(line, "ostravane-desktop: running (no tray: the panel is a window)\n");
  EXPECT_EQ(errors.find("qrc:"), std::string::npos) << errors;
}

TEST_F(DesktopSmokeTest, WithATrayItIsAnIcon) {
  FakeTray tray;
  const auto [line, errors] = run_and_stop();
  EXPECT_EQ(line, "ostravane-desktop: running (tray icon)\n");
  EXPECT_EQ(errors.find("qrc:"), std::string::npos) << errors;
}

// The demo double, the development sign-in helper against it in a profile
// of the test's own, and the double's end on SIGTERM.
TEST(DemoDoubleSmokeTest, StartsSignsInAndStopsOnSigterm) {
  app();
  QProcess double_;
  double_.start(OSTRAVANE_SERVICE_DOUBLE, {"--demo", "--port", "0"});
  ASSERT_TRUE(double_.waitForStarted(10'000));
  std::string lines;
  while (std::count(lines.begin(), lines.end(), '\n') < 2 && double_.waitForReadyRead(30'000)) {
    lines += double_.readAllStandardOutput().toStdString();
  }
  EXPECT_TRUE(lines.starts_with("http://127.0.0.1:")) << lines;
  EXPECT_NE(lines.find("\ndemo account ana@example.test, e-mail code 424242\n"), std::string::npos)
      << lines;
  const std::string url = lines.substr(0, lines.find('\n'));

  ostravane_testing::TempDir profile("ostravane-profile");
  std::filesystem::create_directories(profile / "config");
  ostravane_testing::write_file(profile / "config" / "group.ostravane.ini",
                                "[General]\nserverURL=\"" + url + "\"\n");
  QProcess sign_in;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(profile.path().string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((profile / "config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((profile / "data").string()));
  env.insert("OSTRAVANE_SECRET_STORE", "file");
  sign_in.setProcessEnvironment(env);
  sign_in.start(OSTRAVANE_DEV_SIGN_IN, {});
  ASSERT_TRUE(sign_in.waitForFinished(60'000));
  EXPECT_EQ(sign_in.exitCode(), 0) << sign_in.readAllStandardError().toStdString();
  EXPECT_EQ(sign_in.readAllStandardOutput().toStdString(),
            "signed in as ana@example.test on " + url + "\n");
  // The session stays in the profile's files, for the application.
  EXPECT_TRUE(std::filesystem::exists(profile / "data" / "Ostravane" / "secrets"));
  ::kill(static_cast<pid_t>(double_.processId()), SIGTERM);
  ASSERT_TRUE(double_.waitForFinished(30'000));
  EXPECT_EQ(double_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(double_.exitCode(), 0);
}

// The application over the demo double with its account signed in: each
// space is a folder under the home's "Ostravane" whose files read with the
// double's bytes (the real core, the extension and FUSE in the application's
// process), and once it has stopped on SIGTERM nothing of it is mounted.
TEST_F(DesktopSmokeTest, TheDemosSpacesAreFoldersUntilItStops) {
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
  ::close(fuse);
  QProcess double_;
  std::string url;
  ASSERT_NO_FATAL_FAILURE(desktop_session::start_demo_double(double_, url));
  const desktop_session::Profile profile(url);
  ASSERT_NO_FATAL_FAILURE(desktop_session::sign_in(profile));

  QProcess desktop;
  // A check that fails leaves the test early: the application still quits
  // as it should, taking its mounts with it.
  const ostravane_testing::EndsOnExit ends(desktop);
  ASSERT_NO_FATAL_FAILURE(desktop_session::start_desktop(desktop, profile));
  const std::filesystem::path root = profile.home / "Ostravane";
  const auto brief = root / "Design Team" / "Design brief.md";
  const auto welcome = root / "My Space" / "Welcome.txt";
  const bool mounted = ostravane_testing::eventually(
      [&] { return std::filesystem::exists(brief) && std::filesystem::exists(welcome); },
      std::chrono::seconds(60));
  EXPECT_TRUE(mounted) << desktop.readAllStandardError().toStdString();
  if (mounted) {
    EXPECT_EQ(ostravane_testing::read_file(brief), "# Brief\n\nA calmer home page.\n");
    EXPECT_TRUE(ostravane_testing::read_file(welcome).starts_with("Welcome to Ostravane."));
  }

  ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
  EXPECT_TRUE(desktop.waitForFinished(30'000));
  EXPECT_EQ(desktop.exitCode(), 0);
  std::ifstream in("/proc/self/mountinfo");
  const std::string mountinfo{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(mountinfo.find(root.string()), std::string::npos) << mountinfo;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(root, ec) || !std::filesystem::exists(root));
  ::kill(static_cast<pid_t>(double_.processId()), SIGTERM);
  EXPECT_TRUE(double_.waitForFinished(30'000));
}

}  // namespace
