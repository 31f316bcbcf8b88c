// The applications by their desktop entries, over temporary XDG data
// folders: identifiers, names, which entry of an id wins, the read's
// bound, and the lookup of a stored identifier.

#include "ostravane_platform/desktop_apps.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_platform {
namespace {

namespace fs = std::filesystem;

// Surrounds the keys with a leading comment and a second group that has a Name of its own, so each
// entry made here also checks that the reader skips comments and stays within [Desktop Entry].
std::string entry(const std::string& keys) {
  return "# a comment\n[Desktop Entry]\n" + keys + "\n[Desktop Action new]\nName=Not this\n";
}

class DesktopAppsTest : public ::testing::Test {
 protected:
  // The temporary folders are members, so they exist before this body puts their paths into the
  // variable. The relative folder between them is there to be ignored.
  DesktopAppsTest() {
    const char* before = std::getenv("XDG_DATA_DIRS");
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    if (before != nullptr) saved_dirs_ = before;
    ::setenv("XDG_DATA_DIRS",
             (first_.path().string() + ":relative:" + second_.path().string()).c_str(), 1);
  }
  ~DesktopAppsTest() override {
    // Unset and empty are kept apart: a variable that was not there before is removed again, not
    // left as an empty string.
    if (saved_dirs_) {
      ::setenv("XDG_DATA_DIRS", saved_dirs_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_DIRS");
    }
  }
  // The relative name may contain a subfolder, as in kde/konsole.desktop, so the parents are
  // created first.
  static void put(const fs::path& data, const std::string& relative, const std::string& text) {
    const fs::path file = data / "applications" / relative;
    fs::create_directories(file.parent_path());
    ostravane_testing::write_file(file, text);
  }
  // XDG_DATA_HOME must be set by now, since a path cannot be built from a null pointer.
  fs::path home() const { return fs::path(std::getenv("XDG_DATA_HOME")); }

  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir first_{"ostravane-apps-a"};
  ostravane_testing::TempDir second_{"ostravane-apps-b"};
  std::optional<std::string> saved_dirs_;
};

TEST_F(DesktopAppsTest, TheFoldersInOrder) {
  // The data home comes before the XDG_DATA_DIRS folders, which keep their order; this order
  // decides which of two entries with the same id wins.
  EXPECT_EQ(application_folders(),
            (std::vector<fs::path>{home() / "applications", first_.path() / "applications",
                                   second_.path() / "applications"}));
}

TEST_F(DesktopAppsTest, WhatAScanFinds) {
  put(home(), "org.gnome.Calculator.desktop",
      entry("Type=Application\nName=Calculator\nIcon=accessories-calculator\n"
            "StartupWMClass=gnome-calculator"));
  put(first_.path(), "org.keepassxc.KeePassXC.desktop",
      entry("Name=KeePassXC\nName[zh_CN]=KeePassXC 密码库\nName[de]=KeePassXC DE\n"
            "Type=Application\nIcon=keepassxc"));
  // The subfolder becomes part of the id, joined with a dash: kde-konsole. Without a
  // StartupWMClass the identifier is the id itself.
  put(first_.path(), "kde/konsole.desktop", entry("Type=Application\nName=Konsole"));
  // The same id again, later: the first one wins, even when it hides.
  put(second_.path(), "org.gnome.Calculator.desktop",
      entry("Type=Application\nName=Other Calculator"));
  // The hidden entry still claims its id, so the visible one in the later folder must not appear
  // either.
  put(first_.path(), "gone.desktop", entry("Type=Application\nName=Gone\nHidden=true"));
  put(second_.path(), "gone.desktop", entry("Type=Application\nName=Gone Too"));
  // No application: a link, a name only in another group, a name past the
  // read's bound.
  put(first_.path(), "site.desktop", entry("Type=Link\nName=Site\nURL=https://x.test"));
  // The only Name in this file is the action group's "Not this", which must not be taken for the
  // application's.
  put(first_.path(), "nameless.desktop", entry("Type=Application"));
  // The filler is a single comment line of 1,048,576 characters, so the Name lies beyond the first
  // MiB. Read in full, the entry would be valid and Big would be listed.
  put(second_.path(), "big.desktop",
      "[Desktop Entry]\nType=Application\n" + std::string(1 << 20, '#') + "\nName=Big\n");

  XdgDesktopApps apps;
  for (const char* locale : {"zh-Hans", "en"}) {
    SCOPED_TRACE(locale);
    const auto found = apps.scan(locale);
    std::vector<std::string> seen;
    for (const auto& app : found) seen.push_back(app.id + " " + app.identifier + " " + app.name);
    // zh-Hans has to find the zh_CN name, while en falls back to the plain Name and not to the
    // German one.
    const std::string keepass = std::string(locale) == "en" ? "KeePassXC" : "KeePassXC 密码库";
    // The expected order is that of the identifiers, not of the names: Konsole stands before
    // KeePassXC because kde-konsole sorts before org.keepassxc.KeePassXC.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "org.gnome.Calculator gnome-calculator Calculator",
                        "kde-konsole kde-konsole Konsole",
                        "org.keepassxc.KeePassXC org.keepassxc.KeePassXC " + keepass,
                    }));
    ASSERT_NE(find_app(found, "gnome-calculator"), nullptr);
    EXPECT_EQ(find_app(found, "gnome-calculator")->icon, "accessories-calculator");
    // An id finds its entry too; an unknown identifier nothing.
    EXPECT_EQ(find_app(found, "org.gnome.Calculator")->name, "Calculator");
    EXPECT_EQ(find_app(found, "com.example.Unknown"), nullptr);
  }
}

TEST_F(DesktopAppsTest, AChosenFileOnItsOwn) {
  // The file lies outside the applications folder, so it is read by its path alone, and its id is
  // the file name without the extension.
  const fs::path file = first_.path() / "Notes.desktop";
  ostravane_testing::write_file(file, entry("Type=Application\nName=Notes\\sPlus"));
  const auto notes = read_desktop_entry(file, "en");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->id, "Notes");
  EXPECT_EQ(notes->identifier, "Notes");
  // The \s in the entry is the format's escape for a space.
  EXPECT_EQ(notes->name, "Notes Plus");
  // Without a [Desktop Entry] group the file gives nothing, just as the missing file below does.
  ostravane_testing::write_file(file, "just text");
  EXPECT_FALSE(read_desktop_entry(file, "en").has_value());
  EXPECT_FALSE(read_desktop_entry(first_.path() / "none.desktop", "en").has_value());
  // Each .app ending goes, not just the last one.
  EXPECT_EQ(app_display_name("Notes.app Helper.app"), "Notes Helper");
}

}  // namespace
}  // namespace ostravane_platform
