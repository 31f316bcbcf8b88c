// The Spaces and Members panes end to end: OstravaneCore over the library,
// signed in against the service double on loopback, the file provider
// stand-in playing the system's domains. The test's thread is the main
// thread (the Qt event loop).

#include <gtest/gtest.h>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app_settings/members_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/spaces_pane_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

struct SpacesDouble {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
  ostravane_testing::AccountRoutes account{service, routes, spaces};
};

class SpacesEndToEnd : public ::testing::Test {
 protected:
  SpacesEndToEnd() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  }
  ~SpacesEndToEnd() override {
    window_.reset();
    model_.reset();
    pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // A model signed in as Ada, with her first space listed.
  AppModel& signed_in(const std::string& server) {
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(server).has_value());
    AppServices s = testing::library_services(main_, scheduler_, secrets_, prefs_, data_);
    s.workspace = workspace_;
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    SettingsServices services;
    services.workspace = workspace_;
    services.scheduler = scheduler_;
    services.prefs = prefs_;
    window_ = std::make_unique<SettingsWindowModel>(*model_, std::move(services));
    auto& m = *model_;
    EXPECT_TRUE(run(m.send_code("ada@example.com")));
    EXPECT_TRUE(run(m.sign_in("ada@example.com", AuthRoutes::kCode, std::string("Ada"))));
    EXPECT_TRUE(pump_until([&] { return !m.spaces().empty(); }));
    return m;
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return testing::run_on_main(*main_, std::move(operation));
  }

  ostravane_testing::XdgHome xdg_;
  std::filesystem::path data_ = xdg_.root() / "core";
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*ostravane_platform::Defaults::suite("spaces-e2e")};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<SettingsWindowModel> window_;
};

TEST_F(SpacesEndToEnd, NewSpaceIsListedInFinderAndARenameShowsItsName) {
  SpacesDouble one;
  auto& m = signed_in(one.service.base_url());
  SpacesPaneModel pane;
  pane.set_settings(window_.get());
  ASSERT_TRUE(pump_until([&] { return !pane.scanning(); }));
  const std::size_t before = m.spaces().size();
  const auto first_scans = pane.scans();

  pane.startCreate();
  pane.set_new_name(" Trip ");
  pane.create();
  ASSERT_TRUE(pump_until([&] { return m.spaces().size() == before + 1 && !pane.scanning(); }));
  const auto made =
      std::ranges::find_if(m.spaces(), [](const auto& s) { return s.name == " Trip "; });
  ASSERT_NE(made, m.spaces().end());
  // A rescan after the new id, and one after the creation; the new space
  // shows where its domain is.
  ASSERT_TRUE(pump_until([&] { return pane.scans() >= first_scans + 2 && !pane.scanning(); }));
  EXPECT_TRUE(pane.in_finder().contains(made->id));
  EXPECT_EQ(pane.summary().toStdString(),
            std::to_string(before + 1) + " spaces · " + std::to_string(before + 1) + " in Finder");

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
  const auto other = [&] {
    return ostravane_kit::OstravaneSession::make(
        one.service.base_url(), data_, std::make_shared<ostravane_kit::MemoryTokenStore>());
  };
  {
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
