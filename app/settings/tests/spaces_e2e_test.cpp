// The Spaces and Members panes end to end: OstravaneCore over the library,
// signed in against the service double on loopback, the file provider
// stand-in playing the system's domains. The test's thread is the main
// thread (the Qt event loop).

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app_settings/members_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/spaces_pane_model.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"

namespace ostravane_app {
namespace {

using ostravane_testing::pump_until;

// Drives the Spaces and Members pane models through a whole round trip: a call on a pane goes to
// the core, from there to the double's routes, and the answer comes back as rows. A test makes its
// SpacesDouble first, since signed_in needs its address to start the model, hang the settings
// window on it and sign in. The pane is then bound to that window. Answers arrive through the
// event loop, so the tests pump until a state shows before they compare.
struct SpacesDouble : testing::SignInDouble {
  ostravane_testing::AccountRoutes account{service, routes, spaces};
};

class SpacesEndToEnd : public testing::LibraryEndToEnd {
 protected:
  SpacesEndToEnd() : LibraryEndToEnd("spaces-e2e") { ostravane_platform::set_text_locale("en"); }

  // A model signed in as Ada, with her first space listed.
  AppModel& signed_in(const std::string& server) {
    auto& m = start_model(server);
    SettingsServices services;
    services.workspace = workspace_;
    services.scheduler = scheduler_;
    services.prefs = prefs_;
    // Built before the sign-in, so the window already watches the model when the first list
    // arrives.
    window_ = std::make_unique<SettingsWindowModel>(m, std::move(services));
    // EXPECT, because ASSERT returns nothing and cannot be used in a function with a result; a
    // failure here is recorded and the test goes on.
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed());
    return m;
  }
  void drop_own_models() override { window_.reset(); }

  std::unique_ptr<SettingsWindowModel> window_;
};

TEST_F(SpacesEndToEnd, NewSpaceIsListedInFinderAndARenameShowsItsName) {
  SpacesDouble one;
  auto& m = signed_in(one.service.base_url());
  SpacesPaneModel pane;
  pane.set_settings(window_.get());
  // The scan started by set_settings has to end first, or first_scans would be read in the middle
  // of it.
  ASSERT_TRUE(pump_until([&] { return !pane.scanning(); }));
  const std::size_t before = m.spaces().size();
  const auto first_scans = pane.scans();

  pane.startCreate();
  pane.set_new_name(" Trip ");
  pane.create();
  ASSERT_TRUE(pump_until([&] { return m.spaces().size() == before + 1 && !pane.scanning(); }));
  // Compared with both blanks: the name is stored as typed, not trimmed.
  const auto made =
      std::ranges::find_if(m.spaces(), [](const auto& s) { return s.name == " Trip "; });
  ASSERT_NE(made, m.spaces().end());
  // A rescan after the new id, and one after the creation; the new space
  // shows where its domain is.
  ASSERT_TRUE(pump_until([&] { return pane.scans() >= first_scans + 2 && !pane.scanning(); }));
  EXPECT_TRUE(pane.in_finder().contains(made->id));
  // With one space at the start, both counts read 2.
  EXPECT_EQ(pane.summary().toStdString(),
            std::to_string(before + 1) + " spaces · " + std::to_string(before + 1) + " in Finder");

  // A copy, because the rename brings a new list and the iterator belongs to the old one.
  const std::string id = made->id;
  pane.startRename(QString::fromStdString(id));
  EXPECT_EQ(pane.rename_text(), " Trip ");
  pane.set_rename_text("Trip Two");
  pane.rename();
  ASSERT_TRUE(pump_until([&] {
    const auto& rows = pane.rows()->rows();
    return std::ranges::any_of(rows, [&](const SpaceRow& r) { return r.name == "Trip Two"; });
  }));
}

TEST_F(SpacesEndToEnd, AManagerInvitesChangesARoleAndRemovesUntilTheRightGoes) {
  SpacesDouble one;
  auto& m = signed_in(one.service.base_url());
  const ostravane_ffi::FfiSpace first = m.spaces().front();
  ASSERT_EQ(first.role, "manager");
  // Added before the pane is bound, so the first load already returns this member and the row
  // count settles at 1.
  one.spaces.add_member(first.id, "usr_01HZY3J5W6KQ9X8M2N4P7R0S21", "Cutter",
                        "cutter@agents.example.com", "viewer", "agent");
  MembersPaneModel pane;
  pane.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 1; }));
  EXPECT_TRUE(pane.rows()->rows()[0].agent);
  EXPECT_TRUE(pane.manager());

  pane.startInvite();
  pane.chooseInviteRole(2);  // editor
  pane.set_email("bo@example.com");
  pane.invite();
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 2; }));
  EXPECT_FALSE(pane.inviting());
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::optional(true));
  // A copy, since the reloads after the role change and the removal replace the rows while the id
  // is still needed.
  const MemberRow bo = pane.rows()->rows()[1];
  EXPECT_EQ(bo.email, "bo@example.com");
  EXPECT_EQ(bo.role_label, "Editor");
  EXPECT_TRUE(bo.menu);

  pane.setRole(QString::fromStdString(bo.user_id), 0);  // viewer
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rows()[1].role == "viewer"; }));
  pane.remove(QString::fromStdString(bo.user_id));
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 1; }));
  EXPECT_EQ(pane.error_text(), "");

  // No longer a manager after the list was read: the service refuses.
  one.spaces.set_caller_role(first.id, "editor");
  // The pane still goes by the role it read earlier, so the sheet opens and the refusal has to
  // come from the service.
  pane.startInvite();
  pane.set_email("cy@example.com");
  pane.invite();
  ASSERT_TRUE(pump_until([&] { return !pane.error_text().isEmpty(); }));
  EXPECT_TRUE(pane.inviting());
  EXPECT_EQ(pane.email(), "cy@example.com");
  EXPECT_EQ(pane.error_text(), "permission denied: only managers can change members");
  EXPECT_EQ(pane.rows()->rowCount(), 1);
}

TEST_F(SpacesEndToEnd, ThePresenceSwitchReachesAnotherCoreOverTheSameData) {
  SpacesDouble one;
  signed_in(one.service.base_url());
  MembersPaneModel pane;
  pane.set_settings(window_.get());
  ASSERT_TRUE(pane.share_presence());
  pane.setSharePresence(false);
  EXPECT_FALSE(pane.share_presence());
  // Shares the data folder but has an empty token store of its own, so the presence value it reads
  // can come from the stored data and not from the first session.
  const auto other = [&] {
    return ostravane_kit::OstravaneSession::make(
        one.service.base_url(), data_, std::make_shared<ostravane_kit::MemoryTokenStore>());
  };
  {
    // The block ends this session before the switch is turned on again; the third one reads the
    // data afresh.
    auto second = other();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE((*second)->core().share_presence());
  }
  pane.setSharePresence(true);
  auto third = other();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE((*third)->core().share_presence());
}

}  // namespace
}  // namespace ostravane_app
