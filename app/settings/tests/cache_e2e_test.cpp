// The Cache pane end to end: OstravaneCore over the library, signed in
// against the service double on loopback, with the provider stand-in
// hosting the extension for the space's domain (over a core of its own on
// the same data directory and secrets, as the application and its
// extension share them). The test's thread is the main thread
// (the Qt event loop).

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app_settings/cache_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

class CacheEndToEnd : public testing::LibraryEndToEnd {
 protected:
  CacheEndToEnd()
      : LibraryEndToEnd("cache-e2e", ostravane_fileprovider::FileProviderExtension::factory()) {
    op::set_text_locale("en");
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    // The process's own store and data folder, which the extension's core
    // reads too.
    secrets_ = op::make_file_secret_store(op::default_secrets_folder());
    data_ = ostravane_kit::OstravaneConfig::data_directory();
  }
  void drop_own_models() override { pane_.reset(); }

  // The app model signed in, its spaces' domains added to the host.
  AppModel& signed_in(const std::string& space) {
    auto& m = start_model(service_.base_url());
    EXPECT_TRUE(sign_in(m));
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

  ostravane_testing::ServiceDouble service_;
  ostravane_testing::ApiRoutes routes_{service_};
  AuthRoutes auth_{service_, routes_};
  ostravane_testing::SpaceModel spaces_{service_, routes_};
  ostravane_testing::Gateway gateway_{service_, routes_};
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
