// The Cache pane end to end: OstravaneCore over the library, signed in
// against the service double on loopback, with the provider stand-in
// hosting the extension for the space's domain (over a core of its own on
// the same data directory and secrets, as the application and its
// extension share them). The test's thread is the main thread
// (the Qt event loop).

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/cache_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

class CacheEndToEnd : public ::testing::Test {
 protected:
  CacheEndToEnd() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<op::QtMainExecutor>();
    before_ = op::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(service_.base_url()).has_value());
  }
  ~CacheEndToEnd() override {
    pane_.reset();
    model_.reset();
    pump_until([] { return true; });
    op::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    op::MainExecutor::install(before_);
  }

  // The app model signed in, its spaces' domains added to the host.
  AppModel& signed_in(const std::string& space) {
    model_ = std::make_unique<AppModel>(testing::library_services(
        main_, scheduler_, secrets_, prefs_, ostravane_kit::OstravaneConfig::data_directory()));
    model_->start();
    auto& m = *model_;
    EXPECT_TRUE(testing::run_on_main(*main_, m.send_code("ada@example.com")));
    EXPECT_TRUE(testing::run_on_main(
        *main_, m.sign_in("ada@example.com", AuthRoutes::kCode, std::string("Ada"))));
    EXPECT_TRUE(pump_until([&] {
      const auto domains = host_->manager_calls();
      return std::ranges::any_of(domains, [&](const op::ManagerCall& c) {
        return c.kind == op::ManagerCallKind::add && c.domain == space;
      });
    }));
    pane_ = std::make_unique<CachePaneModel>(m);
    return m;
  }
  // The system's calls wait for the extension, whose core answers partly
  // on the main thread: made on another thread while this one pumps.
  template <class F>
  auto from_system(F call) {
    auto answer = std::async(std::launch::async, std::move(call));
    EXPECT_TRUE(pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }
  // Until the app model's figures, refreshed as its second does, say so.
  bool until(const std::function<bool()>& condition) {
    return pump_until([&] {
      model_->refresh_cache_info();
      return condition();
    });
  }

  ostravane_testing::XdgHome xdg_;
  ostravane_testing::ServiceDouble service_;
  ostravane_testing::ApiRoutes routes_{service_};
  AuthRoutes auth_{service_, routes_};
  ostravane_testing::SpaceModel spaces_{service_, routes_};
  ostravane_testing::Gateway gateway_{service_, routes_};
  std::shared_ptr<op::ProviderHost> host_ = op::ProviderHost::start(
      {xdg_.root() / "provider", ostravane_fileprovider::FileProviderExtension::factory()});
  // The process's own store, which the extension's token store reads too.
  std::shared_ptr<op::SecretStore> secrets_ =
      op::make_file_secret_store(op::default_secrets_folder());
  Prefs prefs_{*op::Defaults::suite("cache-e2e")};
  std::shared_ptr<op::QtMainExecutor> main_;
  std::shared_ptr<op::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<CachePaneModel> pane_;
};

// "Clear Cache" drops the copy of a file the person opened, while a new
// file whose upload the gateway holds keeps its contents and reaches the
// service once the hold is released.
TEST_F(CacheEndToEnd, ClearingEvictsADownloadedFileAndKeepsAChangeNotYetUploaded) {
  const std::string films = spaces_.add_space("Films");
  const std::string cut(256 * 1024, 'c');
  const std::string v1 = "ver_01HZY3J5W6KQ9X8M2N4P7R0V01";
  gateway_.add_version(films, v1, gateway_.manifest_of({gateway_.store(cut)}));
  const std::string node = spaces_.create(films, spaces_.root(films), "cut.mov");
  spaces_.set_head(films, node, v1, cut.size());
  routes_.put_node(spaces_.node(node));
  signed_in(films);
  const op::DomainIdentifier domain(films);
  // The extension finds the application's sign-in: the same data
  // directory and secrets.
  const auto listed =
      from_system([&] { return host_->list(domain, op::ItemIdentifier::root_container()); });
  ASSERT_TRUE(listed) << listed.error().describe();

  // The person opens the file: its copy is on this computer, and counted.
  auto opened =
      from_system([&] { return host_->fetch_contents(domain, op::ItemIdentifier(node)); });
  ASSERT_TRUE(opened) << opened.error().describe();
  const fs::path placeholder = host_->domain_folder(domain) / "cut.mov";
  ASSERT_EQ(ostravane_testing::read_file(placeholder), cut);
  ASSERT_TRUE(until([&] { return model_->cache_usage() > 0; }));

  // A new file while the gateway holds every chunk.
  const fs::path source = xdg_.root() / "sources" / "notes.txt";
  fs::create_directories(source.parent_path());
  const std::string notes(96 * 1024, 'n');
  std::ofstream(source, std::ios::binary) << notes;
  gateway_.hold_puts();
  auto item = std::make_shared<op::BasicItem>();
  item->name = "notes.txt";
  auto creating =
      std::async(std::launch::async, [&] { return host_->create(domain, item, source); });
  ASSERT_TRUE(pump_until([&] { return gateway_.count("PUT") > 0; }));

  pane_->shown();
  ASSERT_TRUE(pane_->clear_enabled());
  pane_->askClear();
  ASSERT_TRUE(pane_->confirming());
  pane_->confirmClear();
  EXPECT_EQ(pane_->clear_title(), "Clearing…");
  ASSERT_TRUE(pump_until([&] { return !pane_->clearing(); }));
  EXPECT_EQ(pane_->clear_title(), "Clear Cache");
  // The opened file's contents went; its placeholder stays.
  EXPECT_TRUE(fs::exists(placeholder));
  EXPECT_EQ(fs::file_size(placeholder), 0u);
  ASSERT_EQ(creating.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the upload is still held";

  gateway_.release_puts();
  ASSERT_TRUE(pump_until(
      [&] { return creating.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto made = creating.get();
  ASSERT_TRUE(made) << made.error().describe();
  const std::string id = made->item->item_identifier().text();
  // The whole change landed, as written before the clear.
  ASSERT_TRUE(pump_until([&] { return routes_.node(id)["size"] == notes.size(); }))
      << routes_.node(id).dump();

  // The evicted file opens again from the service.
  auto again = from_system([&] { return host_->fetch_contents(domain, op::ItemIdentifier(node)); });
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(ostravane_testing::read_file(again->file), cut);
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostravane_app
