// The autostart entry in a temporary XDG config folder.

#include "ostravane_platform/login_item.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
  // Listing the whole folder also shows that neither run left its temporary file, named after the
  // process id, beside the entry.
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
  // A umask of 0 takes no bits away, so the modes below are the ones the code itself asks for or
  // sets.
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

// An autostart folder linked elsewhere (kept with the dotfiles, say) takes
// the entry in its target; one that another user owns and others may write
// to takes none.
TEST(LoginItemTest, ALinkedFolderIsFollowedAndAnotherUsersOpenOneRefused) {
  namespace fs = std::filesystem;
  using ostravane_testing::mode_of;
  ostravane_testing::XdgHome xdg;
  const fs::path dotfiles = xdg.root() / "dotfiles" / "autostart";
  fs::create_directories(dotfiles);
  // Open to everyone but still owned by this user, so registering can narrow it to 0755 through
  // the link instead of refusing it.
  ASSERT_EQ(::chmod(dotfiles.c_str(), 0777), 0);
  fs::create_directories(xdg.config());
  fs::create_directory_symlink(dotfiles, xdg.config() / "autostart");
  AutostartLoginItem item("/opt/Ostravane/bin/ostravane-desktop");
  ASSERT_TRUE(item.register_item());
  EXPECT_TRUE(fs::is_regular_file(dotfiles / "ostravane.desktop"));
  EXPECT_TRUE(item.registered());
  EXPECT_EQ(mode_of(dotfiles.c_str()), 0755u);
  ASSERT_TRUE(item.unregister_item());

  // Only the owner changes; a group of -1 leaves the group alone. Without the right to do this the
  // rest is skipped, after the linked case has already been checked.
  if (::chown(dotfiles.c_str(), 65534, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  // Registering left the folder at 0755, and the refusal needs both another owner and write access
  // for others, so it is opened again.
  ASSERT_EQ(::chmod(dotfiles.c_str(), 0777), 0);
  auto refused = item.register_item();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("belongs to another user and others may write to it"),
            std::string::npos)
      << refused.error().to_string();
  // The refusal comes before the temporary file is created, and the entry from before was
  // unregistered, so nothing may be in the folder.
  EXPECT_TRUE(fs::is_empty(dotfiles));
  // Root could change this mode, yet another user's folder must be left as it was found.
  EXPECT_EQ(mode_of(dotfiles.c_str()), 0777u);
}

TEST(LoginItemTest, PathsAreQuotedAndALineBreakIsRefused) {
  ostravane_testing::XdgHome xdg;
  ASSERT_TRUE(AutostartLoginItem("/home/a b/$x \"q\" 100%/app\\").register_item());
  const auto text = ostravane_testing::read_file(AutostartLoginItem::entry_path());
  // Two rounds of escaping show here. A dollar sign first gains one backslash, which is then
  // doubled, so the file holds two before it; each inner quote goes the same way. The final
  // backslash becomes two and then four, and the percent sign is doubled. The outer quotes stay
  // bare. The literal below doubles each backslash once more for C++.
  EXPECT_NE(text.find("Exec=\"/home/a b/\\\\$x \\\\\"q\\\\\" 100%%/app\\\\\\\\\"\n"),
            std::string::npos)
      << text;

  // Refused, and the entry before stays as it was.
  auto refused = AutostartLoginItem("/tmp/x\nExec=evil").register_item();
  // Written out, this path would put a second Exec line into the entry. It is refused before any
  // file is opened, which is why the earlier entry can be compared unchanged.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ostravane_types::CoreError::Kind::InvalidRequest);
  EXPECT_EQ(ostravane_testing::read_file(AutostartLoginItem::entry_path()), text);
}

}  // namespace
}  // namespace ostravane_platform
