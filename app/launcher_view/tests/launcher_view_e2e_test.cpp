// The launcher's view end to end: the view model over CoreSearchModel and
// OstravaneCore over the library, signed in against the service double on
// loopback (its search table and a "thumb" rendition in its gateway), the
// manual scheduler for the service stage's wait. The test's thread is the
// main thread.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_app_launcher_view/launcher_view_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

struct Double {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
  ostravane_testing::AccountRoutes account{service, routes, spaces};
  ostravane_testing::Gateway gateway{service, routes};
};

// A small PNG, as the thumbnailer stores them.
std::string png() {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class LauncherViewEndToEnd : public ::testing::Test {
 protected:
  LauncherViewEndToEnd() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
    // No realtime: the mirror changes only when the model pulls.
    double_.service.ws_refuse(503);
  }
  ~LauncherViewEndToEnd() override {
    view_.reset();
    launcher_.reset();
    search_.reset();
    model_.reset();
    pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  LauncherViewModel& signed_in_view(const std::string& space) {
    EXPECT_TRUE(
        ostravane_kit::OstravaneConfig::set_server_url(double_.service.base_url()).has_value());
    AppServices s =
        testing::library_services(main_, scheduler_, secrets_, prefs_, xdg_.root() / "core");
    s.workspace = workspace_;
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    EXPECT_TRUE(testing::run_on_main(*main_, model_->send_code("ada@example.com")));
    EXPECT_TRUE(testing::run_on_main(
        *main_, model_->sign_in("ada@example.com", AuthRoutes::kCode, std::string("Ada"))));
    EXPECT_TRUE(pump_until([&] {
      return std::ranges::any_of(model_->spaces(), [&](const auto& s) { return s.id == space; });
    }));
    EXPECT_TRUE(testing::run_on_main(*main_, model_->session()->core().pull(space)));
    search_ = std::make_shared<CoreSearchModel>(
        *model_, SearchModelServices{.workspace = workspace_,
                                     .scheduler = scheduler_,
                                     .item_url = [this](std::string, std::string node, std::string)
                                         -> boost::asio::awaitable<std::optional<fs::path>> {
                                       co_return xdg_.root() / "Film" / node;
                                     }});
    LauncherServices ls;
    ls.search = search_;
    ls.clipboard = std::make_shared<MemoryClipboardHistory>();
    ls.arranger = std::make_shared<RecordingArranger>();
    ls.workspace = workspace_;
    ls.prefs = prefs_;
    ls.scheduler = scheduler_;
    launcher_ = std::make_unique<LauncherModel>(*model_, std::move(ls));
    view_ = std::make_unique<LauncherViewModel>(
        *launcher_, LauncherViewServices{.workspace = workspace_, .clip_images = {}});
    return *view_;
  }

  // Past the service stage's wait, until its answer is in and the view has
  // read it.
  void settle() {
    scheduler_->advance(CoreSearchModel::kServiceDelay);
    ASSERT_TRUE(pump_until([&] { return !search_->searching() && !view_->searching(); }));
  }
  const LauncherViewRow* row_of(const std::string& id) const {
    for (const auto& row : view_->rows()) {
      if (row.id == id) return &row;
    }
    return nullptr;
  }
  std::vector<std::string> hit_names() const {
    std::vector<std::string> out;
    for (const auto& row : view_->rows()) {
      if (row.kind == LauncherViewRow::Kind::hit)
        out.push_back(row.hit["name"].toString().toStdString());
    }
    return out;
  }

  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*ostravane_platform::Defaults::suite("launcher-view-e2e")};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  Double double_;
  std::unique_ptr<AppModel> model_;
  std::shared_ptr<CoreSearchModel> search_;
  std::unique_ptr<LauncherModel> launcher_;
  std::unique_ptr<LauncherViewModel> view_;
};

// A query shows the local row at once, then the service's row with its
// detail line; once that row is on screen its poster comes from the
// "thumb" rendition. When the service refuses, the footer says offline.
TEST_F(LauncherViewEndToEnd, LocalRowThenTheServicesWithItsPosterThenOffline) {
  const auto film = double_.spaces.add_space("Film");
  const auto local = double_.spaces.create(film, double_.spaces.root(film), "red car.mov");
  auto& view = signed_in_view(film);
  // Made after the pull: only the service knows it.
  const auto rushes = double_.spaces.create(film, double_.spaces.root(film), "Rushes", "dir");
  const auto remote =
      double_.spaces.create(film, rushes, "red car wide.mov", "file", {}, std::string("video/mp4"));
  const std::string version = "ver_01HZY3J5W6KQ9X8M2N4P7R0V01";
  double_.spaces.set_head(film, remote, version, 4096);
  const auto thumb = double_.gateway.store(png());
  double_.gateway.add_rendition(film, version, "thumb", double_.gateway.manifest_of({thumb}));
  const auto item = [&](const std::string& node, const std::string& folder) {
    return json{{"node", double_.spaces.node(node)},
                {"space_name", "Film"},
                {"folder", folder},
                {"matched", json::array({"name"})},
                {"moments", json::array()}};
  };
  double_.account.set_hits_for("red car", "",
                               json::array({item(remote, "Rushes"), item(local, "")}));

  view.setQuery("red car");
  ASSERT_TRUE(pump_until([&] { return hit_names() == std::vector<std::string>{"red car.mov"}; }));
  EXPECT_FALSE(view.offline());
  settle();
  ASSERT_EQ(hit_names(), (std::vector<std::string>{"red car wide.mov", "red car.mov"}));
  const auto* service_row = row_of("file-" + remote);
  ASSERT_NE(service_row, nullptr);
  const std::string detail = service_row->hit["detail"].toString().toStdString();
  EXPECT_NE(detail.find("Rushes"), std::string::npos) << detail;
  EXPECT_TRUE(service_row->hit["poster"].toString().isEmpty());

  // On screen: the poster from the "thumb" rendition, then the location
  // it drags from.
  view.rowShown(QString::fromStdString("file-" + remote));
  ASSERT_TRUE(pump_until([&] {
    scheduler_->advance(std::chrono::seconds(1));
    const auto* row = row_of("file-" + remote);
    return row && !row->hit["poster"].toString().isEmpty() && !row->drag_url.isEmpty();
  }));
  EXPECT_TRUE(search_->posters().at(remote).has_value());
  EXPECT_EQ(row_of("file-" + remote)->drag_url.toLocalFile().toStdString(),
            (xdg_.root() / "Film" / remote).string());

  // The service gone: the local rows stay and the footer says offline.
  double_.service.on("GET", "/v1/search",
                     ostravane_testing::Reply::error(503, "unavailable", "the search is down"));
  view.setQuery("red car w");
  ASSERT_TRUE(pump_until([&] {
    scheduler_->advance(CoreSearchModel::kServiceDelay);
    return view.offline();
  }));
  EXPECT_FALSE(view.searching());
  EXPECT_EQ(hit_names(), std::vector<std::string>{"red car wide.mov"});
}

}  // namespace
}  // namespace ostravane_app
