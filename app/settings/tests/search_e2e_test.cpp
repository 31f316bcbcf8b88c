// The Search pane end to end: its switch and Rebuild drive the application's
// search index (SpotlightIndex over the index file the desktop's search
// reads), fed by OstravaneCore over the library, signed in against the
// service double on loopback. The test's thread is the main thread (the Qt
// event loop).

#include <algorithm>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app/spotlight_index.hpp"
#include "ostravane_app_settings/search_pane_model.hpp"
#include "ostravane_platform/search_index.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

namespace op = ostravane_platform;
using ostravane_testing::pump_until;

using Double = testing::SignInDouble;

class SearchPaneEndToEnd : public testing::LibraryEndToEnd {
 protected:
  SearchPaneEndToEnd() : LibraryEndToEnd("search-pane-e2e") {
    op::set_text_locale("en");
    fts_ = std::make_shared<op::FtsSearchIndex>(op::FtsSearchIndex::Options{
        .file = xdg_.root() / "index" / "search-index.sqlite", .main = main_});
    spotlight_ = std::make_shared<SpotlightIndex>(
        SpotlightIndex::Options{.sink = fts_, .prefs = prefs_, .main = main_});
  }
  void drop_own_models() override {
    model_.reset();
    spotlight_.reset();
  }

  AppModel& signed_in(Double& one) {
    AppServices s = services();
    s.search_index = spotlight_;
    auto& m = start_model(one.service.base_url(), std::move(s));
    EXPECT_TRUE(sign_in(m));
    return m;
  }

  std::unique_ptr<SearchPaneModel> pane() {
    SettingsServices services;
    services.scheduler = scheduler_;
    services.prefs = prefs_;
    services.search_index = spotlight_;
    return std::make_unique<SearchPaneModel>(*model_, std::move(services));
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

  std::shared_ptr<op::FtsSearchIndex> fts_;
  std::shared_ptr<SpotlightIndex> spotlight_;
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
  // The switch's pass through before the fixture goes (its task holds the
  // index until then).
  EXPECT_TRUE(settled());
}

}  // namespace
}  // namespace ostravane_app
