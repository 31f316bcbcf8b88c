// The autostart entry in a temporary XDG config folder.

#include "ostravane_platform/login_item.hpp"

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/umask.hpp"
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

TEST(LoginItemTest, TheAutostartFolderIsWritableByItsOwnerAloneWhateverTheUmask) {
  using ostravane_testing::mode_of;
  ostravane_testing::XdgHome xdg;
  const ostravane_testing::Umask open(0);
  ASSERT_TRUE(AutostartLoginItem("/opt/Ostravane/bin/ostravane-desktop").register_item());
  EXPECT_EQ(mode_of(xdg.config().c_str()), 0700u);
  EXPECT_EQ(mode_of((xdg.config() / "autostart").c_str()), 0755u);
  EXPECT_EQ(mode_of(AutostartLoginItem::entry_path().c_str()), 0644u);

  // A folder an earlier run left open to everyone is closed again.
  ASSERT_EQ(::chmod((xdg.config() / "autostart").c_str(), 0777), 0);
  ASSERT_TRUE(AutostartLoginItem("/opt/Ostravane/bin/ostravane-desktop").register_item());
  EXPECT_EQ(mode_of((xdg.config() / "autostart").c_str()), 0755u);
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
