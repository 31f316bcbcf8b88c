// The autostart entry in a temporary XDG config folder.

#include "ostravane_platform/login_item.hpp"

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_platform {
namespace {

TEST(LoginItemTest, OneEntryHoweverOftenRegistered) {
  ostravane_testing::XdgHome xdg;
  AutostartLoginItem item("/opt/Ostravane/bin/ostravane-desktop");
  EXPECT_FALSE(item.registered());
  ASSERT_TRUE(item.register_item());
  ASSERT_TRUE(item.register_item());
  const auto folder = xdg.config() / "autostart";
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path());
  EXPECT_EQ(entries, std::vector{folder / "ostravane.desktop"});
  EXPECT_TRUE(item.registered());
  EXPECT_EQ(ostravane_testing::read_file(folder / "ostravane.desktop"),
            "[Desktop Entry]\nType=Application\nName=Ostravane\n"
            "Exec=\"/opt/Ostravane/bin/ostravane-desktop\"\n"
            "X-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(item.unregister_item());
  EXPECT_FALSE(item.registered());
  EXPECT_TRUE(item.unregister_item());  // already gone
}

TEST(LoginItemTest, PathsAreQuotedAndALineBreakIsRefused) {
  ostravane_testing::XdgHome xdg;
  ASSERT_TRUE(AutostartLoginItem("/home/a b/$x \"q\" 100%/app\\").register_item());
  const auto text = ostravane_testing::read_file(AutostartLoginItem::entry_path());
  EXPECT_NE(text.find("Exec=\"/home/a b/\\\\$x \\\\\"q\\\\\" 100%%/app\\\\\\\\\"\n"),
            std::string::npos)
      << text;

  // Refused, and the entry before stays as it was.
  auto refused = AutostartLoginItem("/tmp/x\nExec=evil").register_item();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ostravane_types::CoreError::Kind::InvalidRequest);
  EXPECT_EQ(ostravane_testing::read_file(AutostartLoginItem::entry_path()), text);
}

}  // namespace
}  // namespace ostravane_platform
