// The Advanced pane over the app model's fixture: the Server row's word by
// user and sync state, its detail, the Change Server sheet, the re-check's
// steps, and the uninstall confirmation with the uploads it would delete.

#include <gtest/gtest.h>

#include "ostravane_app/permission_checks_fake.hpp"
#include "ostravane_app_settings/advanced_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_kit::SyncState;

class AdvancedPaneTest : public SettingsTest {
 protected:
  AdvancedPaneTest() { permission_checks_ = checks_; }
  std::shared_ptr<RecordingPermissionChecks> checks_ =
      std::make_shared<RecordingPermissionChecks>();
};

TEST_F(AdvancedPaneTest, TheServerWordFollowsTheUserAndTheSyncState) {
  struct Case {
    const char* name;
    bool user;
    SyncState state;
    const char* text;
    bool good;
  } cases[] = {
      {"no user", false, SyncState::up_to_date(), "Not signed in", false},
      {"out of reach", true, SyncState::server_unreachable("refused"), "Can't connect", false},
      {"offline", true, SyncState::offline(), "Offline", false},
      {"connecting", true, SyncState::connecting(), "Signed in", true},
      {"failed", true, SyncState::failed(2), "Signed in", true},
      {"signed out", true, SyncState::signed_out(), "Signed in", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = server_status(c.user, c.state);
    EXPECT_EQ(status.text.toStdString(), c.text);
    EXPECT_EQ(status.good, c.good);
  }
  EXPECT_EQ(server_detail("https://files.example.com:8443/api"), "files.example.com");
  EXPECT_EQ(server_detail("intranet"), "intranet");
}

TEST_F(AdvancedPaneTest, TheSheetPassesAnyOtherTextAsTyped) {
  auto& m = started(true);
  const std::string current = m.server_url();
  AdvancedPaneModel pane;
  pane.set_settings(&window());
  pane.startChange();
  EXPECT_TRUE(pane.changing_server());
  EXPECT_EQ(pane.server().toStdString(), current);
  EXPECT_EQ(pane.sheet_explanation(),
            "You'll sign in again there. Only change this if your team runs its own Ostravane "
            "server.");

  // Blanks only: "Change" is disabled.
  pane.set_server(" \t ");
  EXPECT_FALSE(pane.can_change());
  // The same address: the sheet closes, nothing changes.
  const auto session = m.session();
  pane.set_server(QString::fromStdString(current));
  pane.changeServer();
  EXPECT_FALSE(pane.changing_server());
  EXPECT_EQ(m.session(), session);
  EXPECT_EQ(m.sign_in_error(), std::nullopt);

  // With a trailing space the texts differ: it reaches the model as typed,
  // whose address rule refuses it; the red line says why.
  pane.startChange();
  pane.set_server(QString::fromStdString(current + " "));
  pane.changeServer();
  EXPECT_FALSE(pane.changing_server());
  EXPECT_EQ(m.session(), session);
  EXPECT_EQ(m.server_url(), current);
  EXPECT_TRUE(pane.error_text().contains("not a URL with a host name"))
      << pane.error_text().toStdString();
  ASSERT_TRUE(m.sign_in_error().has_value());
  EXPECT_EQ(m.property("signInError").toString(), pane.error_text());

  // An address the rule takes: the model moves to it, and the line clears.
  pane.startChange();
  pane.set_server("http://127.0.0.1:9");
  pane.changeServer();
  EXPECT_EQ(m.server_url(), "http://127.0.0.1:9");
  EXPECT_NE(m.session(), session);
  EXPECT_EQ(pane.error(), std::nullopt);
  EXPECT_EQ(m.sign_in_error(), std::nullopt);
}

TEST_F(AdvancedPaneTest, SignedOutTheSheetExplainsLess) {
  started(false);
  AdvancedPaneModel pane;
  pane.set_settings(&window());
  EXPECT_EQ(pane.server_status_text(), "Not signed in");
  EXPECT_EQ(pane.sheet_explanation(),
            "Only change this if your team runs its own Ostravane server.");
}

TEST_F(AdvancedPaneTest, ReCheckRunsItsThreeStepsInOrderAndTwoPressesTwoTasks) {
  checks_->listed = std::vector<std::string>{};
  auto& m = started(true);
  spaces_ = {space("sp_1")};
  AdvancedPaneModel pane;
  pane.set_settings(&window());
  // The status once on show.
  ASSERT_TRUE(pump_until([&] { return checks_->asked.size() >= 5; }));
  checks_->asked.clear();

  pane.recheck();
  // The check, then the space list, then the mounts (the space's folder).
  ASSERT_TRUE(pump_until([&] { return domains().size() == 1; }));
  EXPECT_EQ(checks_->asked.front(), "command_line");
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"refresh_spaces"});
  EXPECT_EQ(m.spaces().size(), 1u);

  checks_->asked.clear();
  pane.recheck();
  pane.recheck();
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(std::ranges::count(checks_->asked, std::string("command_line")), 2);
}

TEST_F(AdvancedPaneTest, TheUninstallMessageNamesTheUploadsItWouldDelete) {
  const std::string base =
      "Ostravane signs out, leaves Finder, removes its data from this Mac and moves itself to the "
      "Trash. Files in your Ostravane account stay safe.";
  EXPECT_EQ(uninstall_message(0).toStdString(), base);
  EXPECT_EQ(uninstall_message(1).toStdString(),
            base + " 1 change hasn't finished uploading; it is deleted too.");
  EXPECT_EQ(uninstall_message(3).toStdString(),
            base + " 3 changes haven't finished uploading; they are deleted too.");

  auto& m = started(true);
  auto waiting = status("connected");
  waiting.pending_uploads = 3;
  status_ = waiting;
  m.refresh_status();
  AdvancedPaneModel pane;
  pane.set_settings(&window());
  EXPECT_TRUE(pane.uninstall_message_text().endsWith(
      "3 changes haven't finished uploading; they are deleted too."));

  // Confirmed: the model's reset runs.
  pane.startUninstall();
  EXPECT_TRUE(pane.confirming_uninstall());
  journal_->clear();
  pane.confirmUninstall();
  EXPECT_FALSE(pane.confirming_uninstall());
  ASSERT_TRUE(pump_until([&] { return workspace_->terminations == 1; }));
  EXPECT_EQ(journal_->front(), "cli.uninstall");
}

}  // namespace
}  // namespace ostravane_app
