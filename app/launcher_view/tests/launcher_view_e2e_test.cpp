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

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_app_launcher_view/launcher_view_model.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostravane_testing::pump_until;

struct Double : testing::SignInDouble {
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

class LauncherViewEndToEnd : public testing::LibraryEndToEnd {
 protected:
  LauncherViewEndToEnd() : LibraryEndToEnd("launcher-view-e2e") {
    ostravane_platform::set_text_locale("en");
    // No realtime: once the sign-in's own pulls are over, the mirror
    // changes only when the model pulls.
    double_.service.ws_refuse(503);
  }
  void drop_own_models() override {
    view_.reset();
    launcher_.reset();
    search_.reset();
  }

  LauncherViewModel& signed_in_view(const std::string& space) {
    auto& m = start_model(double_.service.base_url());
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed(space));
    EXPECT_TRUE(until_caught_up(double_.service));
    EXPECT_TRUE(run(m.session()->core().pull(space)));
    search_ = std::make_shared<CoreSearchModel>(
        m, SearchModelServices{.workspace = workspace_,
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
    launcher_ = std::make_unique<LauncherModel>(m, std::move(ls));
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

  Double double_;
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
