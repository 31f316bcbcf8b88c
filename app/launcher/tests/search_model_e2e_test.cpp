// The launcher's search model end to end: OstravaneCore over the library
// against the service double on loopback, the file provider stand-in as the
// system (its visible paths answered from the core's mirror, as a mounted
// space's front end answers them), the manual scheduler for the service
// stage's wait. The test's thread is the main thread.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/krunner.hpp"
#include "ostravane_testing/secret_service.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostravane_testing::pump_until;

struct SearchDouble : testing::SignInDouble {
  ostravane_testing::AccountRoutes account{service, routes, spaces};

  // The search requests so far, by target.
  std::vector<std::string> searches() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      if (r.path == "/v1/search") out.push_back(r.target);
    }
    return out;
  }
  // A hit of the model's node as the service lists it.
  json item(const std::string& node, const std::string& folder,
            std::vector<std::string> matched) const {
    return {{"node", spaces.node(node)},
            {"space_name", "Film"},
            {"folder", folder},
            {"matched", std::move(matched)},
            {"moments", json::array()}};
  }
};

class SearchModelEndToEnd : public testing::LibraryEndToEnd {
 protected:
  SearchModelEndToEnd() : LibraryEndToEnd("search-e2e") {
    // No realtime: once the sign-in's own pulls are over, the mirror
    // changes only when this test or the model pulls.
    double_.service.ws_refuse(503);
    film_ = double_.spaces.add_space("Film");
    local_ = double_.spaces.create(film_, double_.spaces.root(film_), "red car.mov");
  }
  void drop_own_models() override {
    host_->set_visible_paths(ostravane_kit::DomainManager::domain_identifier(film_), nullptr);
    search_.reset();
  }

  // Signed in, the realtime loop's own pulls over, the space pulled once
  // and its files shown through the mirror, and the search model over it.
  CoreSearchModel& search() {
    auto& m = start_model(double_.service.base_url());
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed(film_));
    EXPECT_TRUE(until_caught_up(double_.service));
    EXPECT_TRUE(run(m.session()->core().pull(film_)));
    auto session = m.session();
    host_->set_visible_paths(
        ostravane_kit::DomainManager::domain_identifier(film_),
        [session,
         folder = host_->domain_folder(ostravane_kit::DomainManager::domain_identifier(film_))](
            const ostravane_platform::ItemIdentifier& id) -> std::optional<fs::path> {
          auto node = session->core().item(id.text());
          if (!node || !*node) return std::nullopt;
          return folder / (*node)->name;
        });
    search_ = std::make_unique<CoreSearchModel>(
        m, SearchModelServices{.workspace = workspace_, .scheduler = scheduler_});
    return *search_;
  }

  // Past the service stage's wait, until its answer is in.
  void settle(CoreSearchModel& m) {
    scheduler_->advance(CoreSearchModel::kServiceDelay);
    ASSERT_TRUE(pump_until([&] { return !m.searching(); }));
  }

  static std::vector<std::string> names(const std::vector<ostravane_ffi::FfiSearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.node.name);
    return out;
  }

  SearchDouble double_;
  std::string film_, local_;
  std::unique_ptr<CoreSearchModel> search_;
};

// A local hit and a service hit in a folder nobody here has pulled come
// merged in the service's order; resolving the second pulls its space and
// gives its path; one search request per settled query, narrowed by kind.
TEST_F(SearchModelEndToEnd, LocalAndServiceHitsMergeAndAServiceHitIsPulledToResolveIt) {
  auto& m = search();
  // Made after the pull: only the service knows it.
  const auto rushes = double_.spaces.create(film_, double_.spaces.root(film_), "Rushes", "dir");
  const auto day = double_.spaces.create(film_, rushes, "Day 2", "dir");
  const auto interview =
      double_.spaces.create(film_, day, "interview.mov", "file", {}, std::string("video/mp4"));
  double_.account.set_hits_for(
      "red car", "",
      json::array({double_.item(interview, "Rushes/Day 2", {"transcripts"}),
                   double_.item(local_, "", {"name"})}));
  double_.account.set_hits_for("red car", "video",
                               json::array({double_.item(interview, "Rushes/Day 2", {"name"})}));

  m.set_query("red");
  m.set_query("red car ");
  EXPECT_EQ(names(m.hits()), std::vector<std::string>{"red car.mov"});  // the local stage
  EXPECT_TRUE(m.searching());
  settle(m);
  EXPECT_FALSE(m.server_down());
  EXPECT_EQ(names(m.hits()), (std::vector<std::string>{"interview.mov", "red car.mov"}));
  EXPECT_EQ(m.hits()[0].folder, "Rushes/Day 2");
  EXPECT_EQ(m.hits()[0].matched, std::vector<std::string>{"transcripts"});

  // The service's hit: this machine knows it only once its space is pulled.
  ASSERT_FALSE(model_->session()->core().item(interview).value_or(std::nullopt));
  run(m.resolve_url(m.hits()[0]));
  EXPECT_TRUE(model_->session()->core().item(interview).value_or(std::nullopt));
  ASSERT_TRUE(m.urls().contains(interview));
  EXPECT_EQ(m.urls().at(interview).filename(), "interview.mov");

  m.set_kind(ostravane_kit::SearchResults::Kind::video);
  settle(m);
  EXPECT_EQ(names(m.hits()), std::vector<std::string>{"interview.mov"});
  EXPECT_EQ(double_.searches(),
            (std::vector<std::string>{"/v1/search?q=red+car&limit=50",
                                      "/v1/search?q=red+car&limit=50&type=video"}));
}

TEST_F(SearchModelEndToEnd, AHeldAnswerOvertakenByANewerQueryIsDropped) {
  auto& m = search();
  double_.account.set_hits_for("red", "", json::array({double_.item(local_, "", {"name"})}));
  double_.account.hold_search("red", "red");
  m.set_query("red");
  scheduler_->advance(CoreSearchModel::kServiceDelay);
  ASSERT_TRUE(pump_until([&] { return double_.searches().size() == 1; }));

  // A newer query, answered with nothing, while the first waits.
  m.set_query("blue");
  EXPECT_TRUE(m.hits().empty());
  settle(m);
  int changes = 0;
  auto token = m.changes().subscribe([&] { ++changes; });
  const std::size_t held = [&] {
    for (const auto& r : double_.service.requests()) {
      if (r.path == "/v1/search") return r.id;
    }
    return std::size_t{0};
  }();
  // The first query's task holds the session until it has taken its answer.
  const auto session = model_->session();
  const auto holders = session.use_count();
  double_.service.open_gate("red");
  ASSERT_TRUE(double_.service.wait_for_reply(held));
  ASSERT_TRUE(pump_until([&] { return session.use_count() < holders; }));
  EXPECT_TRUE(m.hits().empty());
  EXPECT_FALSE(m.searching());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(double_.searches().size(), 2u);
}

// The desktop's search, KRunner's on a bus of the test's own, gets the
// query trimmed.
TEST_F(SearchModelEndToEnd, TheDesktopsSearchGetsTheTrimmedQuery) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  search();
  ostravane_testing::KRunnerStandIn krunner(bus.address());
  ASSERT_TRUE(krunner.running());
  auto workspace = std::make_shared<ostravane_platform::DesktopWorkspace>();
  // The workspace learns that KRunner is there from the bus, without waiting.
  ASSERT_TRUE(pump_until([&] { return workspace->can_show_search(); }));
  CoreSearchModel m(*model_, {.workspace = workspace, .scheduler = scheduler_});
  m.set_query("\xC2\xA0 red car\t");
  m.search_in_finder();
  ASSERT_TRUE(pump_until([&] { return !krunner.queries().empty(); }));
  EXPECT_EQ(krunner.queries(), std::vector<std::string>{"red car"});
}

}  // namespace
}  // namespace ostravane_app
