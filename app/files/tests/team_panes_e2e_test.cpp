// The team tabs end to end: OstravaneCore over the library, signed in
// against the service double on loopback. The test's thread is the main
// thread (the Qt event loop).

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_files/automations_pane_model.hpp"
#include "ostravane_app_files/forks_pane_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/work_routes.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using nlohmann::json;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;
using ostravane_testing::WorkRoutes;

struct Double {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
  WorkRoutes work{service, routes, spaces};

  // The body of the last request to a path that ends with `suffix`.
  json last_body(const std::string& method, const std::string& suffix) const {
    auto requests = service.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->method == method && it->path.ends_with(suffix)) return json::parse(it->body);
    }
    ADD_FAILURE() << "no " << method << " …" << suffix;
    return {};
  }
};

class TeamPanesEndToEnd : public ::testing::Test {
 protected:
  TeamPanesEndToEnd() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  }
  ~TeamPanesEndToEnd() override {
    model_.reset();
    pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  AppModel& signed_in(Double& one) {
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(one.service.base_url()).has_value());
    model_ = std::make_unique<AppModel>(
        testing::library_services(main_, scheduler_, secrets_, prefs_, xdg_.root() / "core"));
    model_->start();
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
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*ostravane_platform::Defaults::suite("files-e2e")};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::unique_ptr<AppModel> model_;
};

TEST_F(TeamPanesEndToEnd, AForkOfAFolderIsListedAndItsChangesApplyBack) {
  Double one;
  const std::string film = one.spaces.add_space("Film", "manager");
  auto& m = signed_in(one);
  ForksPaneModel pane;
  pane.set_app(&m);
  pane.set_space_id(film);
  ASSERT_TRUE(pump_until([&] { return pane.show_no_forks() && !pane.error(); }));

  pane.set_new_name("Ep01 only");
  pane.set_folder("/Ep01");
  pane.create();
  // Listed once the space list took it (the first load, when it answers
  // late, may list it before).
  const auto joined = [&] {
    return pane.forks().size() == 1 && std::ranges::any_of(m.spaces(), [&](const auto& s) {
             return s.id == pane.forks()[0].space_id;
           });
  };
  ASSERT_TRUE(pump_until(joined)) << pane.error_text().toStdString();
  EXPECT_EQ(one.last_body("POST", "/forks"), (json{{"name", "Ep01 only"}, {"path", "/Ep01"}}));
  const auto made = pane.forks()[0];
  EXPECT_EQ(made.path, "/Ep01");
  EXPECT_EQ(pane.fork_rows()->data(pane.fork_rows()->index(0), ForkListModel::PlaceRole), "/Ep01");
  EXPECT_EQ(pane.new_name(), "");

  const auto change = [](const std::string& kind, const std::string& path, bool conflict) {
    return json{{"kind", kind},
                {"node_kind", "file"},
                {"path", path},
                {"node_id", ostravane_testing::sample::kNode},
                {"conflict", conflict}};
  };
  one.work.add_fork_change(made.space_id, change("added", "/Ep01/a.mov", false));
  json both = change("modified", "/Ep01/c.mov", true);
  both["why"] = "edited in both";
  one.work.add_fork_change(made.space_id, both);
  one.work.add_fork_change(made.space_id, change("added", "/Ep01/b.mov", false));
  one.work.fail_apply("/Ep01/b.mov", "target folder gone");

  pane.showChanges(0);
  ASSERT_TRUE(pump_until([&] { return pane.sheet_shown(); })) << pane.error_text().toStdString();
  ASSERT_EQ(pane.changes().size(), 3u);
  EXPECT_TRUE(pane.show_conflict_note());
  EXPECT_EQ(
      pane.change_rows()->data(pane.change_rows()->index(1), ForkChangeListModel::ConflictRole),
      true);

  pane.apply();
  ASSERT_TRUE(pump_until([&] { return pane.applied().has_value(); }))
      << pane.error_text().toStdString();
  // Every change, without force, for real: the core leaves an empty list
  // of paths out of the body.
  EXPECT_EQ(one.last_body("POST", "/fork/apply"), (json{{"force", false}, {"dry_run", false}}));
  std::vector<std::string> lines;
  for (int i = 0; i < pane.change_rows()->rowCount(); ++i) {
    lines.push_back(pane.change_rows()
                        ->data(pane.change_rows()->index(i), ForkChangeListModel::LineRole)
                        .toString()
                        .toStdString());
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(": applied")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": skipped")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(": failed (target folder gone)")) << lines[2];
  EXPECT_FALSE(pane.can_apply());
}

TEST_F(TeamPanesEndToEnd, AManagersSwitchTurnsAPipelineOffAndARefusalShowsItsText) {
  Double one;
  const std::string film = one.spaces.add_space("Film", "manager");
  one.work.add_pipeline(WorkRoutes::pipeline("p1", film, "/Ep01/**", "video/"));
  one.work.add_pipeline(WorkRoutes::pipeline("p2", film, "", ""));
  auto& m = signed_in(one);
  AutomationsPaneModel pane;
  pane.set_app(&m);
  pane.set_space_id(film);
  ASSERT_TRUE(pump_until([&] { return pane.pipelines().size() == 2; }));
  EXPECT_TRUE(pane.can_manage());
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::DetailRole),
            "transcribe · Videos matching /Ep01/**");

  pane.setActive("p1", false);
  ASSERT_TRUE(pump_until([&] { return !pane.pipelines()[0].active; }));
  EXPECT_EQ(one.last_body("PATCH", "/pipelines/p1"), (json{{"active", false}}));
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::ActiveRole), false);

  one.service.on(
      "PATCH", "/v1/spaces/" + film + "/pipelines/p2",
      ostravane_testing::Reply::error(403, "forbidden", "only managers can change pipelines"));
  pane.setActive("p2", false);
  ASSERT_TRUE(pump_until([&] { return pane.error().has_value(); }));
  EXPECT_EQ(pane.error_text(), "permission denied: only managers can change pipelines");
  EXPECT_TRUE(pane.pipelines()[1].active);
}

}  // namespace
}  // namespace ostravane_app
