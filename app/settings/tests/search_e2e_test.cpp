// The Search pane end to end: its switch and Rebuild drive the application's
// search index (SpotlightIndex over the index file the desktop's search
// reads), fed by OstravaneCore over the library, signed in against the
// service double on loopback. The test's thread is the main thread (the Qt
// event loop).

#include <algorithm>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spotlight_index.hpp"
#include "ostravane_app_settings/search_pane_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/search_index.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

namespace op = ostravane_platform;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

struct Double {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
};

class SearchPaneEndToEnd : public ::testing::Test {
 protected:
  SearchPaneEndToEnd() {
    ostravane_testing::qt_application();
    op::set_text_locale("en");
    main_ = std::make_shared<op::QtMainExecutor>();
    before_ = op::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
    fts_ = std::make_shared<op::FtsSearchIndex>(op::FtsSearchIndex::Options{
        .file = xdg_.root() / "index" / "search-index.sqlite", .main = main_});
    spotlight_ = std::make_shared<SpotlightIndex>(
        SpotlightIndex::Options{.sink = fts_, .prefs = prefs_, .main = main_});
  }
  ~SearchPaneEndToEnd() override {
    model_.reset();
    spotlight_.reset();
    pump_until([] { return true; });
    op::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    op::MainExecutor::install(before_);
  }

  AppModel& signed_in(Double& one) {
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(one.service.base_url()));
    AppServices s =
        testing::library_services(main_, scheduler_, secrets_, prefs_, xdg_.root() / "core");
    s.search_index = spotlight_;
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    EXPECT_TRUE(run(model_->send_code("ada@example.com")));
    EXPECT_TRUE(run(model_->sign_in("ada@example.com", AuthRoutes::kCode, std::string("Ada"))));
    return *model_;
  }

  std::unique_ptr<SearchPaneModel> pane() {
    SettingsServices services;
    services.scheduler = scheduler_;
    services.prefs = prefs_;
    services.search_index = spotlight_;
    return std::make_unique<SearchPaneModel>(*model_, std::move(services));
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return testing::run_on_main(*main_, std::move(operation));
  }

  // What the desktop's search finds of the account, by identifier.
  std::map<std::string, std::string> indexed() {
    std::promise<std::vector<std::string>> found;
    fts_->search({"Ostravane"}, std::nullopt,
                 [&](auto ids) { found.set_value(ids.value_or(std::vector<std::string>{})); });
    std::promise<std::vector<op::SearchIndexMeta>> described;
    fts_->describe(found.get_future().get(), [&](auto metas) {
      described.set_value(metas.value_or(std::vector<op::SearchIndexMeta>{}));
    });
    std::map<std::string, std::string> out;
    for (const auto& meta : described.get_future().get()) {
      out[meta.identifier] = meta.display_name;
    }
    return out;
  }

  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<op::ProviderHost> host_ =
      op::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<op::SecretStore> secrets_ = op::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*op::Defaults::suite("search-pane-e2e")};
  std::shared_ptr<op::QtMainExecutor> main_;
  std::shared_ptr<op::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<op::FtsSearchIndex> fts_;
  std::shared_ptr<SpotlightIndex> spotlight_;
  std::unique_ptr<AppModel> model_;
};

// Rebuild empties the index file and starts the core's "spotlight" feed
// over: every node comes back, not only later changes. The switch does the
// same in two halves.
TEST_F(SearchPaneEndToEnd, RebuildAndTheSwitchBringEveryNodeAgain) {
  Double one;
  const auto sp = one.spaces.add_space("Design");
  const auto root = one.spaces.root(sp);
  const auto clients = one.spaces.create(sp, root, "Clients", "dir");
  const auto brief = one.spaces.create(sp, clients, "brief.pdf", "file", {}, "application/pdf");
  const auto notes = one.spaces.create(sp, root, "notes.txt");
  auto& m = signed_in(one);
  ASSERT_TRUE(pump_until(
      [&] { return std::ranges::any_of(m.spaces(), [&](const auto& s) { return s.id == sp; }); }));
  const auto pulled = run(m.session()->core().pull(sp));
  ASSERT_TRUE(pulled) << ostravane_bindings::describe(pulled.error());
  auto id = [&](const std::string& node) { return sp + "." + node; };
  const std::map<std::string, std::string> every{
      {id(clients), "Clients"}, {id(brief), "brief.pdf"}, {id(notes), "notes.txt"}};
  auto settled = [&] { return pump_until([&] { return !spotlight_->running(); }); };

  run(spotlight_->sync_and_wait());
  ASSERT_TRUE(settled());
  ASSERT_EQ(indexed(), every);

  // The index lost an item (the file was damaged, or the desktop dropped
  // it): a pass brings only changes, so only a rebuild gets it back.
  const auto lost = run(fts_->delete_ids({id(brief)}));
  ASSERT_TRUE(lost.has_value());
  run(spotlight_->sync_and_wait());
  ASSERT_TRUE(settled());
  ASSERT_EQ(indexed().size(), every.size() - 1);

  auto search = pane();
  ASSERT_TRUE(search->rebuild_enabled());
  search->rebuild();
  EXPECT_TRUE(search->rebuilding());
  EXPECT_EQ(search->rebuild_title(), "Rebuilding…");
  EXPECT_FALSE(search->rebuild_enabled());
  ASSERT_TRUE(pump_until([&] { return !search->rebuilding(); }));
  EXPECT_EQ(search->rebuild_title(), "Rebuild");
  EXPECT_EQ(prefs_.boolean(SpotlightIndex::kEnabledKey), true);
  ASSERT_TRUE(settled());
  EXPECT_EQ(prefs_.boolean(SpotlightIndex::kNeedsResetKey), false);
  // The feed started over: everything came back, although its cursor stood
  // past every node.
  EXPECT_EQ(indexed(), every);

  // Off: the index is empty once the switch's task is through, and no
  // pass fills it while off.
  search->setSpotlight(false);
  ASSERT_TRUE(pump_until([&] { return indexed().empty(); }));
  EXPECT_FALSE(search->rebuild_enabled());
  spotlight_->sync();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(indexed().empty());
  // On again: every node, not only what changed meanwhile.
  search->setSpotlight(true);
  ASSERT_TRUE(pump_until([&] { return indexed() == every; }));
  EXPECT_TRUE(search->rebuild_enabled());
}

}  // namespace
}  // namespace ostravane_app
