// The permissions page's model over the app model's fixture, the recording
// checks and the manual clock: the rows before and after a read (the
// command's row, the hidden buttons), the reads each second while shown
// and none after, each action's calls followed by its read, overlapping
// reads, and the shortcut's picker.

#include "onboarding_test_support.hpp"
#include "ostravane_app/permission_checks_fake.hpp"
#include "ostravane_app_onboarding/permissions_model.hpp"
#include "ostravane_app_settings/general_pane_model.hpp"

namespace ostravane_app {
namespace {

class PermissionsTest : public OnboardingTest {
 protected:
  PermissionsTest() { context().set_permissions(checks_, notifier_); }
  ~PermissionsTest() override { page_.reset(); }

  PermissionsModel& page() {
    if (!page_) {
      page_ = std::make_unique<PermissionsModel>();
      page_->set_context(&context());
    }
    return *page_;
  }
  std::size_t reads() const {
    return static_cast<std::size_t>(
        std::ranges::count(checks_->asked, std::string("command_line")));
  }
  // "key:done/action" for each row, "-" for a hidden button.
  std::vector<std::string> shown_rows() {
    std::vector<std::string> out;
    auto& rows = *page().rows();
    for (int i = 0; i < rows.rowCount(); ++i) {
      const auto at = rows.index(i);
      const bool done = rows.data(at, PermissionRowList::DoneRole).toBool();
      const bool button = rows.data(at, PermissionRowList::ActionShownRole).toBool();
      const auto title = rows.data(
          at, done ? PermissionRowList::DoneTitleRole : PermissionRowList::ActionTitleRole);
      out.push_back(rows.data(at, PermissionRowList::KeyRole).toString().toStdString() + ":" +
                    (done || button ? title.toString().toStdString() : "-"));
    }
    return out;
  }
  void settle() {
    pump_until([] { return true; });
  }

  std::shared_ptr<RecordingPermissionChecks> checks_ =
      std::make_shared<RecordingPermissionChecks>();
  std::unique_ptr<PermissionsModel> page_;
};

TEST_F(PermissionsTest, TheRowsBeforeAndAfterAReadAndWithHiddenButtons) {
  // Before the first read every chip offers its step, and the command's
  // row is absent.
  checks_->hold = true;
  page().shown();
  ASSERT_TRUE(pump_until([&] { return checks_->held.size() == 1; }));
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"finder:Open Settings", "notifications:Allow",
                                                    "accessibility:Allow", "atLogin:Enable"}));
  checks_->hold = false;
  checks_->release();
  settle();

  struct Case {
    const char* name;
    PermissionStatus status;
    bool can_act;  // the desktop has a target for the settings and the prompt
    std::vector<std::string> rows;
  };
  PermissionStatus all{.finder = true,
                       .notifications = true,
                       .accessibility = true,
                       .at_login = true,
                       .command_line = CommandLineState::installed()};
  PermissionStatus another_copy;
  another_copy.command_line = CommandLineState::not_installed("/opt/other/ostravane");
  PermissionStatus missing;
  missing.command_line = CommandLineState::not_installed();
  const Case cases[] = {
      {"unavailable",
       {},
       true,
       {"finder:Open Settings", "notifications:Allow", "accessibility:Allow", "atLogin:Enable"}},
      {"not installed",
       missing,
       true,
       {"finder:Open Settings", "notifications:Allow", "accessibility:Allow", "atLogin:Enable",
        "commandLine:Install"}},
      {"another copy's link",
       another_copy,
       true,
       {"finder:Open Settings", "notifications:Allow", "accessibility:Allow", "atLogin:Enable",
        "commandLine:Install"}},
      {"all granted",
       all,
       true,
       {"finder:Enabled", "notifications:Granted", "accessibility:Granted", "atLogin:Enabled",
        "commandLine:Installed"}},
      // No target on this desktop: no button, but the done state shows.
      {"nothing to open",
       missing,
       false,
       {"finder:-", "notifications:Allow", "accessibility:-", "atLogin:Enable",
        "commandLine:Install"}},
      {"nothing to open, all granted",
       all,
       false,
       {"finder:Enabled", "notifications:Granted", "accessibility:Granted", "atLogin:Enabled",
        "commandLine:Installed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    permissions_->can = c.can_act;
    checks_->cli = c.status.command_line;
    checks_->notifications_granted = c.status.notifications;
    checks_->accessibility_trusted = c.status.accessibility;
    checks_->login_item = c.status.at_login;
    checks_->listed =
        c.status.finder ? std::vector<std::string>{"sp_1"} : std::vector<std::string>{};
    scheduler_->advance(PermissionsModel::kReadPeriod);
    ASSERT_TRUE(pump_until([&] { return page().status() == c.status; }));
    EXPECT_EQ(shown_rows(), c.rows);
  }
}

TEST_F(PermissionsTest, ReadsEachSecondWhileShownAndNoneAfter) {
  page();
  settle();
  EXPECT_EQ(reads(), 0u);  // not before the page is shown
  page().shown();
  ASSERT_TRUE(pump_until([&] { return reads() == 1; }));
  for (std::size_t n = 2; n <= 4; ++n) {
    scheduler_->advance(std::chrono::milliseconds(999));
    settle();
    EXPECT_EQ(reads(), n - 1);
    scheduler_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump_until([&] { return reads() == n; }));
  }
  // A permission granted elsewhere shows within a second.
  checks_->accessibility_trusted = true;
  scheduler_->advance(PermissionsModel::kReadPeriod);
  ASSERT_TRUE(pump_until([&] { return page().status().accessibility; }));

  page().hidden();
  scheduler_->advance(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(reads(), 5u);
  // Shown again: the reads start again, and the page's going ends them too.
  page().shown();
  ASSERT_TRUE(pump_until([&] { return reads() == 6; }));
  page_.reset();
  scheduler_->advance(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(reads(), 6u);
}

TEST_F(PermissionsTest, EachActionThenItsRead) {
  page().shown();
  ASSERT_TRUE(pump_until([&] { return reads() == 1; }));
  checks_->cli = CommandLineState::not_installed();
  journal_->clear();
  struct Case {
    const char* key;
    std::vector<std::string> journal;
    int notification_requests;
    bool reads;
  } cases[] = {
      // The settings and the prompt show only through the loop's reads.
      {"finder", {"permissions.extension_settings"}, 0, false},
      {"accessibility", {"permissions.accessibility"}, 0, false},
      {"notifications", {}, 1, true},
      {"atLogin", {"login.register"}, 0, true},
      {"commandLine", {"cli.install"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto before = reads();
    const int requests = notifier_->authorization_requests;
    page().press(QString::fromLatin1(c.key));
    if (c.reads) EXPECT_TRUE(pump_until([&] { return reads() == before + 1; }));
    settle();
    EXPECT_EQ(*journal_, c.journal);
    EXPECT_EQ(notifier_->authorization_requests - requests, c.notification_requests);
    EXPECT_EQ(reads(), before + (c.reads ? 1 : 0));
    journal_->clear();
  }
  EXPECT_EQ(prefs_.boolean("launchAtLogin"), true);
}

TEST_F(PermissionsTest, OverlappingReadsTheLaterFinishWins) {
  checks_->hold = true;
  for (bool loop_last : {false, true}) {
    SCOPED_TRACE(loop_last ? "the loop's read ends last" : "the action's read ends last");
    page_.reset();
    checks_->held.clear();
    checks_->cli = CommandLineState::not_installed();
    page().shown();
    ASSERT_TRUE(pump_until([&] { return checks_->held.size() == 1; }));
    // The action's read starts while the loop's is under way, and sees the
    // link in place.
    checks_->cli = CommandLineState::installed();
    page().press("atLogin");
    ASSERT_TRUE(pump_until([&] { return checks_->held.size() == 2; }));
    auto held = std::exchange(checks_->held, {});
    held[loop_last ? 1 : 0](false);
    settle();
    held[loop_last ? 0 : 1](false);
    settle();
    EXPECT_EQ(page().status().command_line,
              loop_last ? CommandLineState::not_installed() : CommandLineState::installed());
  }
}

TEST_F(PermissionsTest, ChoosingOffReleasesTheShortcutQuietlyAndMarksTheStep) {
  started(true);
  ASSERT_NE(page().picker(), nullptr);
  EXPECT_EQ(page().picker()->selected(), 0);
  page().picker()->pick(3);
  settle();
  EXPECT_EQ(prefs_.string("searchShortcut"), "off");
  EXPECT_FALSE(hot_key_.current.has_value());
  EXPECT_FALSE(model().last_error().has_value());
  EXPECT_EQ(prefs_.boolean(HotKeyPickerModel::kGetStartedShortcut), true);
  EXPECT_EQ(page().picker()->selected(), 3);
}

}  // namespace
}  // namespace ostravane_app
