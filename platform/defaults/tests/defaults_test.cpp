// Preference suites as INI files under the XDG config folder.

#include "ostravane_platform/defaults.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/umask.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_platform {
namespace {

TEST(Defaults, ASuiteIsAnIniFileNamedByAPlainName) {
  ostravane_testing::XdgHome xdg;
  auto suite = Defaults::suite("group.ostravane");
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->file(), xdg.config() / "group.ostravane.ini");
  // Each of these would give a path with no proper name or one outside the config folder itself.
  for (std::string_view unsafe : {"", ".", "..", "../escape", "a/b"}) {
    EXPECT_FALSE(Defaults::suite(unsafe)) << unsafe;
  }

  BundleInfo::install({.identifier = "ostravane.Ostravane"});
  EXPECT_EQ(Defaults::standard().file(), xdg.config() / "ostravane.Ostravane.ini");
  // An identifier that is no plain file name, and below it an install that sets none, both end at
  // the fallback name.
  BundleInfo::install({.identifier = "../ostravane"});
  EXPECT_EQ(Defaults::standard().file(), xdg.config() / "Ostravane.ini");
  BundleInfo::install({});
  EXPECT_EQ(Defaults::standard().file(), xdg.config() / "Ostravane.ini");
}

TEST(Defaults, AWriteReachesTheFileAtOnceAndEveryReadOpensItAnew) {
  ostravane_testing::XdgHome xdg;
  auto suite = *Defaults::suite("shared");
  EXPECT_EQ(suite.string("serverURL"), std::nullopt);
  // In an INI file a comma separates list items and a semicolon can start a comment, so this value
  // comes back whole only if it is quoted on writing.
  ASSERT_TRUE(suite.set("serverURL", "https://example.com/a,b;c"));
  // Looks at the raw file, so the check does not rest on the class reading back its own write.
  EXPECT_NE(ostravane_testing::read_file(suite.file()).find("serverURL"), std::string::npos);
  EXPECT_EQ(suite.string("serverURL"), "https://example.com/a,b;c");
  EXPECT_EQ(Defaults::suite("shared")->string("serverURL"), "https://example.com/a,b;c");
  EXPECT_EQ(Defaults::suite("other")->string("serverURL"), std::nullopt);

  // Another writer of the same file (another process) is seen at the next read.
  ostravane_testing::write_file(suite.file(), "[General]\nserverURL=https://elsewhere.example\n");
  // QSettings keeps keys without a group in the section "General", so the hand-written file
  // answers to the plain key.
  EXPECT_EQ(suite.string("serverURL"), "https://elsewhere.example");

  // Several keys at once, in the order asked, absent ones included.
  const std::string_view keys[] = {"missing", "serverURL", "missing"};
  // The answer has one entry per key asked, so the repeated "missing" appears twice and positions
  // still match.
  EXPECT_EQ(suite.strings(keys), (std::vector<std::optional<std::string>>{
                                     std::nullopt, "https://elsewhere.example", std::nullopt}));
}

TEST(Defaults, AWriteThatCannotReachTheFileFailsAndStoresNothing) {
  // A file where the config folder should be: no user, root included, can
  // write there.
  ostravane_testing::XdgHome xdg;
  ostravane_testing::write_file(xdg.root() / "blocked", "a file");
  // The config folder would have to lie beneath a regular file, so creating it fails before any
  // settings object is made.
  xdg.set("XDG_CONFIG_HOME", xdg.root() / "blocked" / "config");
  auto suite = *Defaults::suite("locked");
  auto written = suite.set("serverURL", "https://new.example");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().to_string().find("locked.ini"), std::string::npos)
      << written.error().to_string();
  // Reading has no error to return: a file that cannot be opened looks like one without the key.
  EXPECT_EQ(suite.string("serverURL"), std::nullopt);
}

TEST(Defaults, TheFileAndItsFolderAreTheOwnersAloneWhateverTheUmask) {
  using ostravane_testing::mode_of;
  ostravane_testing::XdgHome xdg;
  // A umask of 0 takes no permission bits away, so the strict modes checked below must come from
  // the code that creates the folder and file.
  const ostravane_testing::Umask open(0);
  auto suite = *Defaults::suite("shared");
  ASSERT_TRUE(suite.set("serverURL", "https://example.com"));
  ASSERT_TRUE(suite.set("other", "a"));
  // Three writes come before the check, so it also covers rewriting a file that already exists.
  ASSERT_TRUE(suite.remove("other"));
  EXPECT_EQ(mode_of(xdg.config().c_str()), 0700u);
  EXPECT_EQ(mode_of(suite.file().c_str()), 0600u);
  EXPECT_EQ(suite.string("serverURL"), "https://example.com");
  // A file that exists keeps its mode (the person's own choice).
  ASSERT_EQ(::chmod(suite.file().c_str(), 0640), 0);
  ASSERT_TRUE(suite.set("serverURL", "https://example.org"));
  EXPECT_EQ(mode_of(suite.file().c_str()), 0640u);
  EXPECT_EQ(suite.string("serverURL"), "https://example.org");
}

}  // namespace
}  // namespace ostravane_platform
