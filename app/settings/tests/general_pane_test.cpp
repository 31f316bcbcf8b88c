// The General pane's rules over the app model's fixture: each control
// stores its value at once, and what it then asks of the model, the login
// item, the hot key, the palette and the clipboard history.

#include <QSignalSpy>

#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app_settings/app_appearance.hpp"
#include "ostravane_app_settings/general_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::HotKeyChoice;

class GeneralPaneTest : public SettingsTest {
 protected:
  ~GeneralPaneTest() override { DesignPalette::set_appearance(Appearance::follow); }

  std::unique_ptr<GeneralPaneModel> pane() {
    auto s = services();
    s.clipboard = clipboard_;
    return std::make_unique<GeneralPaneModel>(model(), s);
  }

  std::shared_ptr<MemoryClipboardHistory> clipboard_ = std::make_shared<MemoryClipboardHistory>();
};

TEST_F(GeneralPaneTest, TheLanguageAndItsRestartPrompt) {
  started(true);
  auto general = pane();
  EXPECT_EQ(general->languages(), (QStringList{"System Language", "English", "简体中文"}));
  EXPECT_EQ(general->language(), 0);
  EXPECT_FALSE(general->restart_shown());
  general->set_language(1);
  EXPECT_EQ(standard_prefs_.strings(kAppLanguagesKey), std::vector<std::string>{"en"});
  EXPECT_TRUE(general->restart_shown());
  general->set_language(0);
  EXPECT_FALSE(standard_prefs_.strings(kAppLanguagesKey).has_value());
  EXPECT_FALSE(general->restart_shown());
  // A pane made while English is stored starts from it.
  general->set_language(1);
  EXPECT_FALSE(pane()->restart_shown());
  general->restart();
  EXPECT_EQ(workspace_->relaunches, 1);
  EXPECT_EQ(workspace_->terminations, 1);
}

TEST_F(GeneralPaneTest, TheThemeSwatches) {
  started(true);
  struct Case {
    std::optional<std::string> stored;
    int selected;  // Light, Dark, System
  };
  for (const Case& c :
       {Case{"dark", 1}, Case{"light", 0}, Case{"Dark", 2}, Case{std::nullopt, 2}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    ASSERT_TRUE((c.stored ? prefs_.set_string(AppAppearance::kKey, *c.stored)
                          : prefs_.remove(AppAppearance::kKey))
                    .has_value());
    EXPECT_EQ(pane()->theme(), c.selected);
  }
  auto general = pane();
  EXPECT_EQ(general->themes(), (QStringList{"Light", "Dark", "System"}));
  general->pickTheme(0);
  EXPECT_EQ(prefs_.string(AppAppearance::kKey), "light");
  EXPECT_EQ(DesignPalette::appearance(), Appearance::light);
  general->pickTheme(1);
  EXPECT_EQ(prefs_.string(AppAppearance::kKey), "dark");
  EXPECT_EQ(DesignPalette::appearance(), Appearance::dark);
  EXPECT_EQ(general->theme(), 1);
}

TEST_F(GeneralPaneTest, OpenAtLoginShowsTheEntry) {
  started(true);
  auto general = pane();
  QSignalSpy changed(general.get(), &GeneralPaneModel::changed);
  general->set_launch_at_login(false);
  EXPECT_FALSE(login_item_->on);
  EXPECT_FALSE(general->launch_at_login());
  general->set_launch_at_login(true);
  EXPECT_TRUE(login_item_->on);
  EXPECT_TRUE(general->launch_at_login());
  // A refused removal: the switch shows the entry that is still there.
  login_item_->refuse_unregister = true;
  general->set_launch_at_login(false);
  EXPECT_TRUE(general->launch_at_login());
  login_item_->refuse_unregister = false;
  general->set_launch_at_login(false);
  EXPECT_FALSE(general->launch_at_login());
  EXPECT_EQ(changed.size(), 4);
}

TEST_F(GeneralPaneTest, TheHotKeyPicker) {
  auto& m = started(true);
  auto general = pane();
  // The Shortcuts pane's picker over the same store.
  HotKeyPickerModel other(m, prefs_);
  QSignalSpy other_changed(&other, &HotKeyPickerModel::changed);
  auto& picker = *general->hot_key();
  EXPECT_EQ(picker.labels(), (QStringList{"⌥ Space", "⌃⌥ Space", "⇧⌘ Space", "Off"}));
  for (const char* stored : {"", "nonsense"}) {
    ASSERT_TRUE(prefs_.set_string("searchShortcut", stored).has_value());
    EXPECT_EQ(picker.selected(), 0) << stored;
  }
  ASSERT_TRUE(prefs_.remove("searchShortcut").has_value());
  EXPECT_EQ(picker.selected(), 0);

  picker.pick(3);  // Off
  EXPECT_EQ(prefs_.string("searchShortcut"), "off");
  EXPECT_EQ(hot_key_.current, std::nullopt);
  EXPECT_EQ(prefs_.boolean(HotKeyPickerModel::kGetStartedShortcut), true);
  // Shown in the other picker at once.
  EXPECT_EQ(other.selected(), 3);
  EXPECT_GE(other_changed.size(), 1);
  // The same choice again marks the step again.
  ASSERT_TRUE(prefs_.remove(HotKeyPickerModel::kGetStartedShortcut).has_value());
  picker.pick(3);
  EXPECT_EQ(prefs_.boolean(HotKeyPickerModel::kGetStartedShortcut), true);

  // A refused key (another client holds it, or the desktop grants no global
  // key, as on Wayland): the choice stays stored, and the model's line shows
  // under the picker that asked, for as long as the model shows it. It
  // names the key unlocalised, while the picker's labels are localised.
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(other.labels().front(), "⌥ 空格");
  hot_key_.refuse = true;
  other.pick(2);
  EXPECT_EQ(prefs_.string("searchShortcut"), "shiftCommandSpace");
  EXPECT_EQ(picker.selected(), 2);
  const std::string line =
      "Another app already uses ⇧⌘ Space. Pick another search shortcut in Settings.";
  EXPECT_EQ(m.last_error(), line);
  EXPECT_EQ(other.error().toStdString(), line);
  EXPECT_EQ(picker.error(), QString());
  scheduler_->advance(AppModel::kErrorLine - std::chrono::seconds(1));
  EXPECT_EQ(other.error().toStdString(), line);
  scheduler_->advance(std::chrono::seconds(1));
  EXPECT_FALSE(m.last_error().has_value());
  EXPECT_EQ(other.error(), QString());
  // A key granted on the next pick shows no line, even while the model's
  // line of the same key's refusal is still up.
  other.pick(0);
  ASSERT_FALSE(other.error().isEmpty());
  hot_key_.refuse = false;
  other.pick(0);
  ASSERT_TRUE(m.last_error().has_value());
  EXPECT_EQ(other.error(), QString());
}

TEST_F(GeneralPaneTest, TheClipboardPeriodReportsAndLogoMotion) {
  started(true);
  ASSERT_TRUE(prefs_.set_number(GeneralPaneModel::kRetentionKey, 14).has_value());
  EXPECT_EQ(pane()->retention(), -1);  // none of the six
  ASSERT_TRUE(prefs_.set_number(GeneralPaneModel::kRetentionKey, 7.5).has_value());
  EXPECT_EQ(pane()->retention(), 1);  // no whole number: 30
  ASSERT_TRUE(prefs_.remove(GeneralPaneModel::kRetentionKey).has_value());
  auto general = pane();
  EXPECT_EQ(general->retention(), 1);
  // Forever: stored as 0, then the history pruned once.
  clipboard_->on_start = nullptr;
  general->setRetention(5);
  EXPECT_EQ(prefs_.number(GeneralPaneModel::kRetentionKey), 0);
  EXPECT_EQ(clipboard_->calls, std::vector<std::string>{"prune"});
  general->setRetention(0);
  EXPECT_EQ(prefs_.number(GeneralPaneModel::kRetentionKey), 7);
  EXPECT_EQ(general->retention(), 0);

  EXPECT_FALSE(general->failure_reports());
  general->set_failure_reports(true);
  EXPECT_EQ(prefs_.boolean("failureReports.enabled"), true);
  general->set_reduce_logo_motion(true);
  EXPECT_EQ(prefs_.boolean(GeneralPaneModel::kReduceLogoMotion), true);
  EXPECT_TRUE(general->reduce_logo_motion());

  // The update row over the model's one updater, not checking.
  EXPECT_FALSE(general->update_row()->checking());
  EXPECT_EQ(general->update_row()->button_title(), "Check for Updates");
}

}  // namespace
}  // namespace ostravane_app
