// The Clipboard pane's rules: the capture switch, the count and Delete All,
// and the list of applications whose copies are never kept, with rows from
// the installed desktop entries and the Add App… panel.

#include <QSignalSpy>

#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app_settings/clipboard_pane_model.hpp"
#include "ostravane_testing/files.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

// Every pane made here reads and writes the same preferences and the same three fakes. A second
// pane() therefore shows what was stored, while the first one may also hold state of its own. The
// tests change a fake behind a living pane and then read the pane again.
class ClipboardPaneTest : public SettingsTest {
 protected:
  std::unique_ptr<ClipboardPaneModel> pane() {
    auto s = services();
    s.clipboard = clipboard_;
    s.desktop_apps = apps_;
    s.file_panels = panels_;
    return std::make_unique<ClipboardPaneModel>(s);
  }
  // The id and the pin are what the tests vary; the text is the same filler throughout.
  static ClipEntry entry(std::string id, bool pinned) {
    ClipEntry e;
    e.id = std::move(id);
    e.text = "x";
    e.pinned = pinned;
    return e;
  }
  // Joins two facts of a row in one string, so a single comparison covers the name, the order and
  // whether the application was resolved.
  std::vector<std::string> names(const ClipboardPaneModel& pane) {
    std::vector<std::string> out;
    for (const auto& row : pane.rows()) {
      const auto map = row.toMap();
      out.push_back(map["name"].toString().toStdString() +
                    (map["known"].toBool() ? "" : " (unknown)"));
    }
    return out;
  }

  std::shared_ptr<MemoryClipboardHistory> clipboard_ = std::make_shared<MemoryClipboardHistory>();
  std::shared_ptr<ostravane_platform::RecordingDesktopApps> apps_ =
      std::make_shared<ostravane_platform::RecordingDesktopApps>();
  std::shared_ptr<ostravane_platform::ScriptedFilePanels> panels_ =
      std::make_shared<ostravane_platform::ScriptedFilePanels>();
};

TEST_F(ClipboardPaneTest, TheSwitchTheCountAndDeleteAll) {
  started(true);
  auto clip = pane();
  EXPECT_TRUE(clip->enabled());  // no key
  clip->set_enabled(false);
  EXPECT_EQ(prefs_.boolean(ClipboardPaneModel::kEnabledKey), false);
  // A fresh pane reads false too, so the switch lives in the store and not in the first model.
  EXPECT_FALSE(pane()->enabled());

  struct Case {
    std::vector<ClipEntry> entries;
    const char* title;
    bool delete_all;
  };
  // The count takes in pinned entries, but Delete All needs at least one unpinned: two pinned give
  // "2 Entries" with the button off, one of each gives the same title with it on.
  const std::vector<Case> cases = {
      {{}, "0 Entries", false},
      {{entry("a", true), entry("b", true)}, "2 Entries", false},
      {{entry("a", true), entry("c", false)}, "2 Entries", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    clipboard_->set_entries(c.entries);
    EXPECT_EQ(clip->count_title().toStdString(), c.title);
    EXPECT_EQ(clip->delete_all_enabled(), c.delete_all);
  }
  // Delete All asks first; Clear keeps the pinned entries, and the count follows.
  QSignalSpy changed(clip.get(), &ClipboardPaneModel::changed);
  clip->set_confirm_clear(true);
  EXPECT_TRUE(clip->confirm_clear());
  // Raising the confirmation must leave the history untouched; the call comes with clear().
  EXPECT_TRUE(clipboard_->calls.empty());
  clip->clear();
  EXPECT_FALSE(clip->confirm_clear());
  EXPECT_EQ(clipboard_->calls, std::vector<std::string>{"clear"});
  // The last case left "a" pinned and "c" unpinned, so clearing leaves one. The title has no
  // singular form.
  ASSERT_TRUE(pump_until([&] { return clip->count_title() == "1 Entries"; }));
  EXPECT_FALSE(clip->delete_all_enabled());
}

TEST_F(ClipboardPaneTest, TheIgnoredApplications) {
  started(true);
  // The stored "keepassxc" is not the desktop id, so the match has to come from another field of
  // the entry. The name has ".app" in its middle, which the row drops: "KeePassXC.app Helper"
  // becomes "KeePassXC Helper".
  apps_->apps = {{"org.keepassxc.KeePassXC", "keepassxc", "KeePassXC.app Helper", "keepassxc",
                  "/usr/share/applications/org.keepassxc.KeePassXC.desktop"}};
  ASSERT_TRUE(prefs_.set_strings(ClipboardPaneModel::kIgnoredKey, {"keepassxc", "com.example.Gone"})
                  .has_value());
  auto clip = pane();
  // Before a scan the stored identifiers themselves serve as names, in stored order.
  EXPECT_EQ(names(*clip),
            (std::vector<std::string>{"keepassxc (unknown)", "com.example.Gone (unknown)"}));
  // The rows resolve once the scan returns.
  clip->scanApplications();
  // Waits for the row as well as the scan count, since the scan may be counted before its result
  // reaches the rows.
  ASSERT_TRUE(
      pump_until([&] { return apps_->scans == 1 && clip->rows()[0].toMap()["known"].toBool(); }));
  EXPECT_EQ(names(*clip),
            (std::vector<std::string>{"KeePassXC Helper", "com.example.Gone (unknown)"}));
  EXPECT_EQ(apps_->last_locale, "en");

  // Removing every entry leaves an empty stored list; the defaults do not
  // come back.
  clip->removeApplication("keepassxc");
  clip->removeApplication("com.example.Gone");
  // An empty list is a different value from a missing key, and a missing key is what brings the
  // defaults.
  EXPECT_EQ(prefs_.strings(ClipboardPaneModel::kIgnoredKey), std::vector<std::string>{});
  EXPECT_TRUE(pane()->ignored().empty());
}

TEST_F(ClipboardPaneTest, TheDefaultsAndAddApp) {
  started(true);
  auto clip = pane();
  EXPECT_EQ(clip->ignored(), clipboard_->default_ignored_apps());
  EXPECT_EQ(clip->ignored().size(), 7u);
  // A cancelled panel stores nothing.
  clip->addApplications();
  ASSERT_EQ(panels_->asked.size(), 1u);
  EXPECT_EQ(panels_->asked[0].name_filters, QStringList{"Applications (*.desktop)"});
  EXPECT_TRUE(panels_->asked[0].multiple);
  // The defaults on show are not written out just because the panel was opened.
  EXPECT_FALSE(prefs_.strings(ClipboardPaneModel::kIgnoredKey).has_value());

  // Two new ones in the panel's order; one already listed and a file that
  // is no application are skipped.
  const auto dir = xdg_.root() / "chosen";
  std::filesystem::create_directories(dir);
  // With no StartupWMClass, the identifier is the file name without its extension:
  // org.gnome.Notes.
  ostravane_testing::write_file(dir / "org.gnome.Notes.desktop",
                                "[Desktop Entry]\nType=Application\nName=Notes\n");
  // Here StartupWMClass wins over the file name, so "Vault" is stored and not "vault".
  ostravane_testing::write_file(
      dir / "vault.desktop",
      "[Desktop Entry]\nType=Application\nName=Vault\nStartupWMClass=Vault\n");
  // Borrows the class of the first default, so it counts as a duplicate although its file name and
  // Name are new.
  ostravane_testing::write_file(dir / "again.desktop",
                                "[Desktop Entry]\nType=Application\nName=Again\nStartupWMClass=" +
                                    clip->ignored().front() + "\n");
  ostravane_testing::write_file(dir / "notes.txt", "no entry");
  panels_->choices.push_back({dir / "vault.desktop", dir / "again.desktop", dir / "notes.txt",
                              dir / "org.gnome.Notes.desktop"});
  auto expected = clip->ignored();
  expected.push_back("Vault");
  expected.push_back("org.gnome.Notes");
  clip->addApplications();
  EXPECT_EQ(clip->ignored(), expected);
  // The first addition stores the whole list, the seven defaults followed by the two new ones, and
  // not just the additions.
  EXPECT_EQ(prefs_.strings(ClipboardPaneModel::kIgnoredKey), expected);
  // The name comes from the chosen file's Name key; the test has asked for no scan.
  EXPECT_EQ(names(*clip).back(), "Notes");
}

}  // namespace
}  // namespace ostravane_app
