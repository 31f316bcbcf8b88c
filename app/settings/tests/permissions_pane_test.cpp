// The Permissions pane over the app model's fixture, the recording checks
// and the manual clock: the refresh (one check at a time, the next 1 s
// after the last one ended, none once the pane went), the rows and the
// Command Line section by state, hidden buttons, the install's check and
// the account-sharing setting.

#include <QDir>

#include <gtest/gtest.h>

#include "ostravane_app/permission_checks_fake.hpp"
#include "ostravane_app_settings/permissions_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

class PermissionsPaneTest : public SettingsTest {
 protected:
  SettingsWindowModel& with_checks() {
    if (!window_) {
      auto s = services();
      s.permission_checks = checks_;
      s.notifier = notifier_;
      s.system_settings = panels_;
      window_ = std::make_unique<SettingsWindowModel>(model(), std::move(s));
    }
    return *window_;
  }
  std::size_t checks_started() const {
    return static_cast<std::size_t>(
        std::ranges::count(checks_->asked, std::string("command_line")));
  }
  std::vector<std::string> column(PermissionsPaneModel& pane, int role) {
    std::vector<std::string> out;
    auto& rows = *pane.rows();
    for (int i = 0; i < rows.rowCount(); ++i) {
      out.push_back(rows.data(rows.index(i), role).toString().toStdString());
    }
    return out;
  }

  std::shared_ptr<RecordingPermissionChecks> checks_ =
      std::make_shared<RecordingPermissionChecks>();
  std::shared_ptr<ostravane_platform::RecordingSystemSettings> panels_ =
      std::make_shared<ostravane_platform::RecordingSystemSettings>();
};

TEST_F(PermissionsPaneTest, OneCheckAtATimeTheNextASecondAfterTheLastEnded) {
  checks_->hold = true;
  auto pane = std::make_unique<PermissionsPaneModel>();
  pane->set_settings(&with_checks());
  // The first check at once; until it answers, every row is off and the
  // command's section hidden.
  ASSERT_TRUE(pump_until([&] { return checks_->held.size() == 1; }));
  EXPECT_EQ(column(*pane, PermissionRowsModel::OnRole),
            (std::vector<std::string>{"false", "false", "false"}));
  EXPECT_FALSE(pane->show_command_line());

  // Held: no second check however long it takes.
  scheduler_->advance(std::chrono::seconds(5));
  pump_until([] { return true; });
  EXPECT_EQ(checks_started(), 1u);
  checks_->notifications_granted = true;
  checks_->release();
  ASSERT_TRUE(pump_until([&] { return pane->status().notifications; }));
  // The next one 1 s after that one ended.
  scheduler_->advance(std::chrono::milliseconds(999));
  pump_until([] { return true; });
  EXPECT_EQ(checks_started(), 1u);
  scheduler_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return checks_started() == 2; }));
  checks_->release();
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));

  // The pane goes: no check any more.
  pane.reset();
  scheduler_->advance(std::chrono::seconds(3));
  pump_until([] { return true; });
  EXPECT_EQ(checks_started(), 2u);
}

TEST_F(PermissionsPaneTest, TheCommandLineSectionFollowsTheState) {
  struct Case {
    const char* name;
    CommandLineState state;
    bool shown;
    std::string word, detail, button;
  } cases[] = {
      {"unavailable", CommandLineState::unavailable(), false, "", "", ""},
      {"not installed", CommandLineState::not_installed(), true, "Not installed",
       "Use your spaces from Terminal, scripts and AI agents. Installing asks for your password "
       "once.",
       "Install"},
      {"another copy",
       CommandLineState::not_installed(QDir::homePath().toStdString() + "/bin/other"), true,
       "Another version", "Terminal runs ~/bin/other now.", "Use This Copy"},
      {"outside the home folder", CommandLineState::not_installed("/opt/other/ostravane"), true,
       "Another version", "Terminal runs /opt/other/ostravane now.", "Use This Copy"},
      {"installed", CommandLineState::installed(), true, "Installed",
       "Run ostravane --help in Terminal.", ""},
  };
  PermissionsPaneModel pane;
  pane.set_settings(&with_checks());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checks_->cli = c.state;
    scheduler_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(pump_until([&] { return pane.status().command_line == c.state; }));
    EXPECT_EQ(pane.show_command_line(), c.shown);
    EXPECT_EQ(pane.command_word().toStdString(), c.word);
    if (c.shown) EXPECT_EQ(pane.command_detail().toStdString(), c.detail);
    EXPECT_EQ(pane.command_button().toStdString(), c.button);
  }
}

TEST_F(PermissionsPaneTest, AButtonWithNoTargetHereIsHiddenAndItsWordStays) {
  // As on this desktop: no prompt, no folder-approval panel.
  permissions_->can = false;
  checks_->accessibility_trusted = true;
  PermissionsPaneModel pane;
  pane.set_settings(&with_checks());
  ASSERT_TRUE(pump_until([&] { return pane.status().accessibility; }));
  EXPECT_EQ(column(pane, PermissionRowsModel::KeyRole),
            (std::vector<std::string>{"accessibility", "finder", "notifications"}));
  EXPECT_EQ(column(pane, PermissionRowsModel::StatusRole),
            (std::vector<std::string>{"Allowed", "Not enabled", "Not allowed"}));
  // No settings panel for typing or for the folders here; the notification
  // server is asked directly.
  EXPECT_EQ(column(pane, PermissionRowsModel::ButtonRole),
            (std::vector<std::string>{"", "", "Allow"}));
  const int asked = notifier_->authorization_requests;
  pane.press("notifications");
  EXPECT_EQ(notifier_->authorization_requests, asked + 1);

  // Where the desktop has them, the buttons show and act.
  permissions_->can = true;
  checks_->accessibility_trusted = false;
  scheduler_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return !pane.status().accessibility; }));
  EXPECT_EQ(column(pane, PermissionRowsModel::ButtonRole),
            (std::vector<std::string>{"Allow", "Enable", "Allow"}));
  pane.press("accessibility");
  pane.press("finder");
  EXPECT_EQ(permissions_->accessibility_prompts, 1);
  EXPECT_EQ(permissions_->extension_settings, 1);
}

TEST_F(PermissionsPaneTest, ManageOpensTheNotificationPanelWhereTheDesktopHasOne) {
  checks_->notifications_granted = true;
  PermissionsPaneModel pane;
  pane.set_settings(&with_checks());
  ASSERT_TRUE(pump_until([&] { return pane.status().notifications; }));
  // No panel here: no button, the word stays.
  EXPECT_EQ(column(pane, PermissionRowsModel::ButtonRole)[2], "");
  EXPECT_EQ(column(pane, PermissionRowsModel::StatusRole)[2], "Allowed");

  panels_->available = {std::string(ostravane_platform::kNotificationSettings)};
  checks_->notifications_granted = false;
  scheduler_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return !pane.status().notifications; }));
  checks_->notifications_granted = true;
  scheduler_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return pane.status().notifications; }));
  EXPECT_EQ(column(pane, PermissionRowsModel::ButtonRole)[2], "Manage");
  pane.press("notifications");
  EXPECT_EQ(panels_->opened,
            std::vector<std::string>{std::string(ostravane_platform::kNotificationSettings)});
}

TEST_F(PermissionsPaneTest, AnInstallChecksAtOnceAndTheLastCheckWins) {
  checks_->cli = CommandLineState::not_installed();
  cli_->current = CommandLineState::not_installed();
  PermissionsPaneModel pane;
  pane.set_settings(&with_checks());
  ASSERT_TRUE(pump_until([&] { return pane.show_command_line(); }));
  const auto before = checks_started();

  // The install's check, without waiting for the loop's.
  checks_->cli = CommandLineState::installed();
  pane.install();
  ASSERT_TRUE(pump_until([&] { return pane.command_installed(); }));
  EXPECT_EQ(cli_->installs, 1);
  EXPECT_EQ(checks_started(), before + 1);
  // The loop's check lands later and wins.
  checks_->cli = CommandLineState::not_installed("/opt/other/ostravane");
  scheduler_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return !pane.command_installed(); }));
  EXPECT_EQ(pane.command_word(), "Another version");
}

TEST_F(PermissionsPaneTest, TheAccountSharingIsOnUntilTurnedOffAndStoredAtOnce) {
  PermissionsPaneModel pane;
  pane.set_settings(&with_checks());
  EXPECT_TRUE(pane.cli_uses_app_account());
  pane.set_cli_uses_app_account(false);
  EXPECT_EQ(prefs_.boolean(kCliUsesAppAccount), false);
  EXPECT_FALSE(pane.cli_uses_app_account());
}

}  // namespace
}  // namespace ostravane_app
