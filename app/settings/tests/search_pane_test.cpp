// The Search pane's rules: the launcher's return to its start, the Get
// Started switch, and the search index's switch and Rebuild, in their
// steps' order against an index whose passes wait on a gate.

#include <QSignalSpy>

#include "ostravane_app_settings/search_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

// Notes each step; its passes and resets end when `gate` moves on.
class GatedIndex final : public SearchIndex {
 public:
  // The index holds its own Prefs, yet it sees what the pane stores later: the tests expect
  // "(off)" and "(on)" from writes made after construction.
  explicit GatedIndex(Prefs prefs) : prefs_(std::move(prefs)) {}
  void connect(AppModel* m) override {
    model = m;
    steps.push_back("connect");
  }
  void sync() override { steps.push_back("sync"); }
  // Notes the stored switch on entry, then waits on the manual clock; "synced" is added once the
  // test moves that clock on a second.
  boost::asio::awaitable<void> sync_and_wait() override {
    steps.push_back(std::string("sync_and_wait ") + stored());
    co_await gate.sleep(std::chrono::seconds(1));
    steps.push_back("synced");
  }
  boost::asio::awaitable<void> reset() override {
    steps.push_back(std::string("reset ") + stored());
    co_await gate.sleep(std::chrono::seconds(1));
    steps.push_back("reset done");
  }
  // Keeps three cases apart: a switch never stored reads "(none)", not "(off)".
  const char* stored() const {
    const auto on = prefs_.boolean("spotlightEnabled");
    return !on ? "(none)" : *on ? "(on)" : "(off)";
  }
  AppModel* model = nullptr;
  std::vector<std::string> steps;
  ostravane_kit::ManualScheduler gate;

 private:
  Prefs prefs_;
};

class SearchPaneTest : public SettingsTest {
 protected:
  std::unique_ptr<SearchPaneModel> pane() {
    auto s = services();
    s.search_index = index_;
    return std::make_unique<SearchPaneModel>(model(), s);
  }
  // Advances by the second each step sleeps for, then gives the resumed coroutine its turn. One
  // call ends one waiting step; a step that starts afterwards sleeps anew.
  void open_gate() {
    index_->gate.advance(std::chrono::seconds(1));
    pump_until([] { return true; });
  }
  std::shared_ptr<GatedIndex> index_ = std::make_shared<GatedIndex>(prefs_);
};

TEST_F(SearchPaneTest, TheLaunchersReturnAndGetStarted) {
  started(true);
  auto search = pane();
  EXPECT_EQ(search->pop_choices(), (QStringList{"Immediately", "After 30 Seconds",
                                                "After 90 Seconds", "After 5 Minutes", "Never"}));
  EXPECT_EQ(search->pop_to_root(), 2);  // absent: 90
  ASSERT_TRUE(prefs_.set_number(SearchPaneModel::kPopKey, 120).has_value());
  // 120 seconds is none of the five choices, so no entry is selected.
  EXPECT_EQ(search->pop_to_root(), -1);
  search->setPopToRoot(4);
  // "Never" is stored as -1 seconds, unlike the -1 above, which is an index meaning no choice.
  EXPECT_EQ(prefs_.number(SearchPaneModel::kPopKey), -1);
  EXPECT_EQ(search->pop_to_root(), 4);

  EXPECT_TRUE(search->get_started());  // absent
  search->set_get_started(false);
  // The stored key says hidden, so turning Get Started off stores true.
  EXPECT_EQ(prefs_.boolean(SearchPaneModel::kHiddenKey), true);
  EXPECT_FALSE(pane()->get_started());
  search->set_get_started(true);
  EXPECT_EQ(prefs_.boolean(SearchPaneModel::kHiddenKey), false);
}

TEST_F(SearchPaneTest, TheSwitchStoresThenEmptiesOrFillsTheIndex) {
  auto& m = started(true);
  auto search = pane();
  // Drops what starting the model may have noted, so only the switch's steps are compared.
  index_->steps.clear();
  search->setSpotlight(false);
  ASSERT_TRUE(pump_until([&] { return index_->steps.size() == 2; }));
  // "(off)" shows that the preference was stored before the reset began; the gate still holds
  // "reset done" back.
  EXPECT_EQ(index_->steps, (std::vector<std::string>{"connect", "reset (off)"}));
  EXPECT_EQ(index_->model, &m);
  EXPECT_FALSE(search->spotlight());
  EXPECT_FALSE(search->rebuild_enabled());  // disabled while off
  // Lets the reset finish first, or its "reset done" would land in the next list.
  open_gate();
  index_->steps.clear();
  search->setSpotlight(true);
  ASSERT_TRUE(pump_until([&] { return index_->steps.size() == 2; }));
  EXPECT_EQ(index_->steps, (std::vector<std::string>{"connect", "sync_and_wait (on)"}));
  open_gate();
  EXPECT_TRUE(search->rebuild_enabled());
}

TEST_F(SearchPaneTest, ARebuildRunsItsStepsAndOutlivesThePane) {
  started(true);
  for (const bool pane_stays : {true, false}) {
    SCOPED_TRACE(pane_stays ? "the pane stays" : "the pane goes");
    index_->steps.clear();
    auto search = pane();
    EXPECT_EQ(search->rebuild_title(), "Rebuild");
    search->rebuild();
    EXPECT_TRUE(search->rebuilding());
    EXPECT_EQ(search->rebuild_title(), "Rebuilding…");
    EXPECT_FALSE(search->rebuild_enabled());
    ASSERT_TRUE(pump_until([&] { return index_->steps.size() == 2; }));
    // The pane goes while the reset is suspended; the remaining steps must still run.
    if (!pane_stays) search.reset();
    open_gate();
    // The first opening ends the reset and leads up to "sync_and_wait (on)", the fifth step;
    // "synced" needs the second opening.
    ASSERT_TRUE(pump_until([&] { return index_->steps.size() == 5; }));
    if (search) {
      EXPECT_TRUE(search->rebuilding());  // until the pass ends
    }
    open_gate();
    EXPECT_EQ(index_->steps, (std::vector<std::string>{"connect", "reset (off)", "reset done",
                                                       "connect", "sync_and_wait (on)", "synced"}));
    // Rebuild stores off for the reset and on again for the pass, so the switch must end on.
    EXPECT_EQ(prefs_.boolean(SearchPaneModel::kSpotlightKey), true);
    if (search) {
      EXPECT_FALSE(search->rebuilding());
      EXPECT_EQ(search->rebuild_title(), "Rebuild");
    }
    // A pane made later starts with Rebuild.
    EXPECT_FALSE(pane()->rebuilding());
  }
}

}  // namespace
}  // namespace ostravane_app
