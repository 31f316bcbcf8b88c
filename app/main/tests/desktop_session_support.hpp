#pragma once
// What the desktop tests set up before the application starts: the demo
// double on a port of its own, a profile of the test's own naming it with
// the demo's account signed in by the development helper, and the
// application started in that profile's environment.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace desktop_session {

// Starts the demo double into `double_`; `url` is the address it serves.
// (Call under ASSERT_NO_FATAL_FAILURE.)
inline void start_demo_double(QProcess& double_, std::string& url) {
  double_.start(OSTRAVANE_SERVICE_DOUBLE, {"--demo", "--port", "0"});
  ASSERT_TRUE(double_.waitForStarted(10'000));
  std::string lines;
  while (lines.find('\n') == std::string::npos && double_.waitForReadyRead(30'000)) {
    lines += double_.readAllStandardOutput().toStdString();
  }
  url = lines.substr(0, lines.find('\n'));
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << lines;
}

// A profile over the server at `url`: a home, a runtime folder of its own
// (a start never hands over to another), the settings with `general`'s
// further lines in their [General] group, and the environment that points
// a process at them, on the X display.
struct Profile {
  explicit Profile(const std::string& url, const std::string& general = "") {
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::create_directories(home / "config");
    ostravane_testing::write_file(home / "config" / "group.ostravane.ini",
                                  "[General]\nserverURL=\"" + url + "\"\n" + general);
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    env.insert("OSTRAVANE_SECRET_STORE", "file");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The application's keyboard library reads strings the way the strict
    // check rejects; the display's OpenGL driver keeps what the leak check
    // cannot name.
    env.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
  }

  ostravane_testing::TempDir home{"ostravane-profile"};
  ostravane_testing::TempDir runtime{"ostravane-runtime"};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

// The development helper signs the demo's account in, in `profile`.
// (Call under ASSERT_NO_FATAL_FAILURE.)
inline void sign_in(const Profile& profile) {
  QProcess sign_in;
  sign_in.setProcessEnvironment(profile.env);
  sign_in.start(OSTRAVANE_DEV_SIGN_IN, {});
  ASSERT_TRUE(sign_in.waitForFinished(60'000));
  ASSERT_EQ(sign_in.exitCode(), 0) << sign_in.readAllStandardError().toStdString();
}

// Starts the application into `desktop` in `profile`'s environment.
// (Call under ASSERT_NO_FATAL_FAILURE.)
inline void start_desktop(QProcess& desktop, const Profile& profile) {
  desktop.setProcessEnvironment(profile.env);
  desktop.start(OSTRAVANE_DESKTOP, {});
  ASSERT_TRUE(desktop.waitForStarted(10'000));
}

}  // namespace desktop_session
