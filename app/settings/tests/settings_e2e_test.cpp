// The settings window's model end to end: OstravaneCore over the library,
// signed in against the service double on loopback. The test's thread is
// the main thread (the Qt event loop).

#include <QUrl>
#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/account_pane_model.hpp"
#include "ostravane_app_settings/advanced_pane_model.hpp"
#include "ostravane_app_settings/devices_pane_model.hpp"
#include "ostravane_app_settings/plan_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/workspace_pane_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/team_routes.hpp"

namespace ostravane_app {
namespace {

using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

// The sign-in double with account, team and gateway routes added. These members take the base's
// service, routes and spaces, which exist first because a base is constructed before the members
// of the derived type.
struct Double : testing::SignInDouble {
  ostravane_testing::AccountRoutes account{service, routes, spaces};
  ostravane_testing::TeamRoutes team{service, routes};
  ostravane_testing::Gateway gateway{service, routes};
};

class SettingsEndToEnd : public testing::LibraryEndToEnd {
 protected:
  // The tests compare English texts, so the locale is fixed before a model makes any.
  SettingsEndToEnd() : LibraryEndToEnd("settings-e2e") {
    ostravane_platform::set_text_locale("en");
  }

  // Starts the application's model against the given server and builds the settings window over
  // it, with the fixture's own workspace, scheduler and preferences. Call it before anything that
  // uses window_, which is null until then.
  AppModel& model(const std::string& server) {
    auto& m = start_model(server);
    SettingsServices services;
    services.workspace = workspace_;
    services.scheduler = scheduler_;
    services.prefs = prefs_;
    // A fixed now, so that day counts such as the trial's don't change with the date of the run.
    services.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    window_ = std::make_unique<SettingsWindowModel>(m, std::move(services));
    return m;
  }
  // The window was built over the AppModel, so it is dropped through the fixture's hook for a
  // test's own models.
  void drop_own_models() override { window_.reset(); }

  std::unique_ptr<SettingsWindowModel> window_;
};

TEST_F(SettingsEndToEnd, TheCardShowsTheAccountAndAMembersLinkOpensTeam) {
  Double one;
  auto& m = model(one.service.base_url());
  EXPECT_EQ(window_->card_title(), "Not signed in");

  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(until_listed());
  ASSERT_TRUE(m.user());
  EXPECT_FALSE(m.user()->email.empty());
  EXPECT_EQ(window_->card_title().toStdString(), m.user()->email);
  EXPECT_EQ(window_->card_name().toStdString(), m.user()->email);
  // The subtitle is the name of the first listed space, which is why the test waits for the
  // listing and not just for the sign-in.
  EXPECT_EQ(window_->card_subtitle().toStdString(), m.spaces().front().name);

  // The link says "members" but the pane's raw value is "team". Handling it also has to open the
  // window, which the next check finds by its key "settings".
  m.handle(QUrl("ostravane://settings/members"), LinkOrigin::outside);
  EXPECT_EQ(window_->pane_text(), "team");
  EXPECT_NE(std::ranges::find(windows_->open_keys, std::string("settings")),
            windows_->open_keys.end());
}

// The account panes over the library's core: plans, workspaces and the
// sign-in the double ends.
class AccountPanesEndToEnd : public SettingsEndToEnd {
 protected:
  // Returns with the sign-in done and the spaces listed, so a test may use the first space. EXPECT
  // is used because ASSERT can't stand in a function that returns a value.
  AppModel& signed_in(Double& one) {
    auto& m = model(one.service.base_url());
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed());
    return m;
  }
};

TEST_F(AccountPanesEndToEnd, ATrialShowsItsDaysInThePlanPaneAndOnTheAccountRow) {
  Double one;
  auto& m = signed_in(one);
  ASSERT_FALSE(m.spaces().empty());
  // 36 hours after the fixed clock's 2023-11-14T22:13:20Z.
  one.account.set_plan(m.spaces().front().id,
                       {{"status", "trialing"}, {"ends_at", "2023-11-16T10:13:20Z"}});
  // Made after the plan is set, so its load meets the trial. The end is 36 hours away, a day and a
  // half, and shows as 2 days: a started day counts as a whole one.
  PlanPaneModel plan;
  plan.set_settings(window_.get());
  // Loading can end in a plan or in an error, so the state is asserted next, with the error's text
  // as the message.
  ASSERT_TRUE(pump_until([&] { return plan.state() != "loading"; }));
  ASSERT_EQ(plan.state(), "plan") << plan.error_text().toStdString();
  EXPECT_EQ(plan.plan_line_text(), "Ostravane Team · Trial — 2 days left");
  EXPECT_EQ(plan.notice_title(), "Trial — 2 days left");

  AccountPaneModel account;
  // The account row comes from a model of its own and must word the trial just as the plan pane
  // does.
  account.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return account.plan_rows()->rowCount() > 0; }));
  EXPECT_EQ(account.plan_rows()->rows().front().line, "Ostravane Team · Trial — 2 days left");
}

TEST_F(AccountPanesEndToEnd, AnOwnerCreatesAndRenamesAMemberIsRefused) {
  Double one;
  auto& m = signed_in(one);
  (void)m;
  WorkspacePaneModel pane;
  pane.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return pane.plans().has_value(); }));
  EXPECT_TRUE(pane.show_personal_warning());
  pane.startCreate();
  // The spaces around the name must be gone from the title: "  Labs " becomes "Labs".
  pane.set_new_name("  Labs ");
  pane.create();
  // Waits for both the end of the request and the switch of the pane to the new workspace, since
  // the rename below acts on the workspace shown.
  ASSERT_TRUE(pump_until([&] { return !pane.creating() && pane.title() == "Labs"; }));
  EXPECT_TRUE(pane.can_edit());
  pane.set_name("Labs North");
  pane.save();
  ASSERT_TRUE(pump_until([&] { return !pane.saving(); }));
  EXPECT_EQ(pane.title(), "Labs North");
  EXPECT_EQ(pane.error_text(), "");

  // A member's rename: refused, the edit kept.
  one.account.add_org("Studio", "member");
  // A second pane, made after the workspace was added, so that its own load includes "Studio".
  WorkspacePaneModel member;
  member.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return member.plans().has_value(); }));
  // Workspaces are switched by index; the title is asserted before the rename, so that the refusal
  // below is sure to concern "Studio".
  member.switchTo(1);
  ASSERT_EQ(member.title(), "Studio");
  member.set_name("Studio Two");
  member.save();
  ASSERT_TRUE(pump_until([&] { return !member.saving(); }));
  EXPECT_EQ(member.error_text(), "permission denied: only owners and admins can rename");
  // The typed name and the Save button stay after a refusal, so the user can try again without
  // retyping.
  EXPECT_EQ(member.name(), "Studio Two");
  EXPECT_TRUE(member.can_save());
}

TEST_F(AccountPanesEndToEnd, ARefusedRefreshMakesThePlanLoadSaySignedOut) {
  Double one;
  auto& m = signed_in(one);
  (void)m;
  // Both halves are needed: the latest token is refused, which calls for a refresh, and the
  // refresh is answered with 401. With the first alone, a new token could still load the plan.
  one.routes.refuse(one.auth.issued().back());
  one.routes.script_refresh({ostravane_testing::ApiRoutes::RefreshAnswer::refused(401)});
  PlanPaneModel plan;
  plan.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return plan.state() != "loading"; }));
  // The pane must end in its error state with the signed-out text, and not stay loading.
  EXPECT_EQ(plan.state(), "error");
  EXPECT_EQ(plan.error_text(), "You're signed out.");
}

TEST_F(AccountPanesEndToEnd, TheDevicesListTheLiveOnesAndAnotherOneSignsOut) {
  Double one;
  one.account.add_device({{"name", "This one"}, {"current", true}});
  const std::string other = one.account.add_device({{"name", "Studio"}, {"platform", "linux"}});
  one.account.add_device({{"name", "Old tower"}, {"revoked_at", "2024-03-01T10:00:00Z"}});
  const std::string third = one.account.add_device({{"name", "Render box"}});
  signed_in(one);
  DevicesPaneModel pane;
  pane.set_settings(window_.get());
  // Four devices were added but three rows are expected: "Old tower" carries a revocation time and
  // is left out.
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 3; }))
      << pane.error_text().toStdString();
  const auto title = [&](int row) {
    return pane.rows()->data(pane.rows()->index(row), DeviceRowsModel::TitleRole).toString();
  };
  // The device marked current gets the suffix, whatever name it was given.
  EXPECT_EQ(title(0), "This one (this Mac)");
  EXPECT_EQ(title(1), "Studio");

  // Signing out goes by the device's identifier, not by its row. Once "Studio" is gone the rows
  // close up, so row 1 becomes "Render box".
  pane.signOut(QString::fromStdString(other));
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 2; }));
  EXPECT_EQ(title(1), "Render box");

  // From here the service refuses to delete the third device; the handler covers that one path.
  one.service.on(
      "DELETE", "/v1/devices/" + third,
      ostravane_testing::Reply::error(403, "forbidden", "only the account can sign out devices"));
  pane.signOut(QString::fromStdString(third));
  ASSERT_TRUE(pump_until([&] { return pane.error().has_value(); }));
  EXPECT_EQ(pane.error_text(), "permission denied: only the account can sign out devices");
  // A refused sign-out must leave the row in the list, as the device is still live.
  EXPECT_EQ(pane.rows()->rowCount(), 2);
}

TEST_F(AccountPanesEndToEnd, ReCheckListsASpaceAddedOnTheService) {
  Double one;
  auto& m = signed_in(one);
  AdvancedPaneModel pane;
  pane.set_settings(window_.get());
  EXPECT_EQ(pane.server_status_text(), "Signed in");
  // Added after the sign-in's listing, so the model doesn't have it yet when the re-check starts.
  const std::string later = one.spaces.add_space("Added later");
  pane.recheck();
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(m.spaces(), [&](const auto& s) { return s.id == later; });
  }));
}

TEST_F(AccountPanesEndToEnd, ChangeServerRefusesARemoteHttpAddressAndStartsSignedOutElsewhere) {
  Double one;
  Double two;
  auto& m = signed_in(one);
  // Kept to compare by identity: a refused address must leave this very session, an accepted one
  // must replace it.
  const auto session = m.session();
  AdvancedPaneModel pane;
  pane.set_settings(window_.get());

  // The session's realtime connection to the first double.
  ASSERT_TRUE(one.service.wait_for_ws_open(1));
  const auto accepted = one.service.ws_accepted();

  // Plain http to another machine: nothing changes, the red line says why.
  pane.startChange();
  pane.set_server("http://example.test");
  pane.changeServer();
  EXPECT_EQ(m.session(), session);
  EXPECT_EQ(m.server_url(), one.service.base_url());
  EXPECT_TRUE(m.user().has_value());
  EXPECT_FALSE(pane.error_text().isEmpty());
  // A round trip on the session later, the realtime connection is still
  // the one it had: not closed, not made again.
  EXPECT_TRUE(run(m.session()->core().refresh_spaces()));
  pump_until([] { return true; });
  EXPECT_EQ(one.service.ws_open(), 1u);
  // The number open alone would miss a close followed by a reconnect, as it would be 1 again; the
  // total accepted would have grown.
  EXPECT_EQ(one.service.ws_accepted(), accepted);

  // Another server: a session of its own, signed out, never given the
  // first one's tokens.
  std::set<std::string> first_tokens;
  // Collects each Authorization value the first server was sent, to look for them at the second
  // one.
  for (const auto& r : one.service.requests()) {
    if (auto auth = r.header("Authorization")) first_tokens.insert(*auth);
  }
  // With no tokens collected, the comparison at the end would pass without testing anything.
  ASSERT_FALSE(first_tokens.empty());
  pane.startChange();
  pane.set_server(QString::fromStdString(two.service.base_url()));
  pane.changeServer();
  EXPECT_EQ(pane.error(), std::nullopt);
  EXPECT_EQ(m.server_url(), two.service.base_url());
  EXPECT_NE(m.session(), session);
  // The new address and session are there at once, but the user is cleared later on the event
  // loop, so this waits.
  ASSERT_TRUE(pump_until([&] { return !m.user().has_value(); }));
  EXPECT_EQ(pane.server_status_text(), "Not signed in");
  // The accepted change does stop the first one's realtime connection.
  ASSERT_TRUE(pump_until([&] { return one.service.ws_open() == 0; }));
  // A request without the header passes; what must not appear is a value already used with the
  // first server.
  for (const auto& r : two.service.requests()) {
    const auto auth = r.header("Authorization");
    EXPECT_FALSE(auth && first_tokens.contains(*auth)) << r.method << " " << r.path;
  }
}

// An upload held at the gateway is one change the uninstall would delete:
// the confirmation names it.
TEST_F(AccountPanesEndToEnd, TheUninstallMessageNamesAnUploadTheGatewayHolds) {
  Double one;
  const auto films = one.spaces.add_space("Films");
  auto& m = signed_in(one);
  AdvancedPaneModel pane;
  pane.set_settings(window_.get());
  // The message counts pending uploads from the sync status, so the plain text is checked only
  // once a status has arrived.
  m.refresh_status();
  ASSERT_TRUE(pump_until([&] { return m.sync_status().has_value(); }));
  const std::string base =
      "Ostravane signs out, leaves Finder, removes its data from this Mac and moves itself to the "
      "Trash. Files in your Ostravane account stay safe.";
  EXPECT_EQ(pane.uninstall_message_text().toStdString(), base);

  // A new file of several chunks, its chunks held at the gateway.
  one.gateway.hold_puts();
  const auto source = xdg_.root() / "sources" / "rushes.mov";
  std::filesystem::create_directories(source.parent_path());
  // The fixed seed gives the same 12 MiB, or 12,582,912 bytes, on each run.
  std::mt19937_64 random(7);
  std::string bytes(12 * 1024 * 1024, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the upload reads it.
  std::ofstream(source, std::ios::binary) << bytes;
  bool uploaded = false;
  // The lambda captures nothing and takes its values as parameters, which live in the coroutine's
  // own frame after the lambda is gone. The flag is a reference to a local, so the test has to
  // wait for it before it returns.
  spawn_main(*main_,
             [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space,
                std::string root, std::string path, bool& done) -> boost::asio::awaitable<void> {
               (void)co_await session->core().create_file(space, root, "rushes.mov", path);
               done = true;
             }(m.session(), films, one.spaces.root(films), source.string(), uploaded));
  // Each turn asks for a fresh status. A PUT at the gateway shows that the upload is under way,
  // and the pending count is 1 although the file has several chunks: files are counted, not
  // chunks.
  ASSERT_TRUE(pump_until([&] {
    m.refresh_status();
    return one.gateway.count("PUT") > 0 && m.sync_status() && m.sync_status()->pending_uploads == 1;
  }));
  EXPECT_EQ(pane.uninstall_message_text().toStdString(),
            base + " 1 change hasn't finished uploading; it is deleted too.");

  // Let go, it lands and the message is the plain one again.
  one.gateway.release_puts();
  ASSERT_TRUE(pump_until([&] { return uploaded; }));
  // The finished upload reaches the status only with a refresh, so the test polls until nothing is
  // pending before it reads the message again.
  ASSERT_TRUE(pump_until([&] {
    m.refresh_status();
    return m.sync_status() && m.sync_status()->pending_uploads == 0;
  }));
  EXPECT_EQ(pane.uninstall_message_text().toStdString(), base);
}

}  // namespace
}  // namespace ostravane_app
