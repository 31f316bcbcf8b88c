// The settings panels: the notification panel through a stand-in
// gnome-control-center on a PATH of the test's own, which records its
// arguments; Plasma's when only it is there; nothing without either, and
// nothing for the identifiers that have no panel here.

#include "ostravane_platform/system_settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_platform {
namespace {

namespace fs = std::filesystem;

// A program `name` in `dir` that writes its arguments to `record`.
void stand_in(const fs::path& dir, const std::string& name, const fs::path& record) {
  const fs::path program = dir / name;
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" << record.string() << "'\n";
  ::chmod(program.c_str(), 0755);
}

class PathScope {
 public:
  explicit PathScope(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathScope() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(SystemSettingsTest, NotificationsOpenTheDesktopsPanelFromThePath) {
  ostravane_testing::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  const fs::path record = tmp.path() / "args.txt";
  stand_in(bin, "gnome-control-center", record);
  stand_in(bin, "systemsettings", tmp.path() / "plasma.txt");

  PathScope path(bin.string());
  DesktopSystemSettings settings;
  ASSERT_TRUE(settings.can_open(kNotificationSettings));
  // No panel grants typing or approves the folders here.
  EXPECT_FALSE(settings.can_open("com.apple.preference.security?Privacy_Accessibility"));
  EXPECT_FALSE(settings.open("com.apple.preference.security?Privacy_Accessibility"));

  ASSERT_TRUE(settings.open(kNotificationSettings));
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    std::ifstream in(record);
    std::string line;
    return std::getline(in, line) && line == "notifications";
  }));
  EXPECT_FALSE(fs::exists(tmp.path() / "plasma.txt"));

  // Plasma's alone.
  fs::remove(bin / "gnome-control-center");
  const auto plasma = settings_command(kNotificationSettings, bin.string());
  ASSERT_TRUE(plasma);
  EXPECT_EQ(plasma->program, bin / "systemsettings");
  EXPECT_EQ(plasma->arguments, std::vector<std::string>{"kcm_notifications"});
}

TEST(SystemSettingsTest, WithNeitherProgramNothingOpens) {
  ostravane_testing::TempDir tmp;
  PathScope path(tmp.path().string());
  DesktopSystemSettings settings;
  EXPECT_FALSE(settings.can_open(kNotificationSettings));
  EXPECT_FALSE(settings.open(kNotificationSettings));
}

}  // namespace
}  // namespace ostravane_platform
