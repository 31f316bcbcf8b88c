// The Cache pane's model over FakeCore and the app model's fixture: the
// usage text and bar, the clear button and its confirmation, the clear
// running past the pane, and the limit's slider.

#include <gtest/gtest.h>

#include "ostravane_app_settings/cache_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;

class CachePaneTest : public SettingsTest {
 protected:
  void script(ostravane_bindings::FakeCore& core) override {
    SettingsTest::script(core);
    core.ops.cache_usage_bytes.handle([this]() -> CallResult<std::uint64_t> { return usage_; });
    core.ops.cache_limit_bytes.handle([this]() -> CallResult<std::uint64_t> { return limit_; });
    core.ops.set_cache_limit.handle(
        [this](const std::optional<std::uint64_t>& bytes) -> CallResult<std::uint64_t> {
          limits_.push_back(bytes.value_or(0));
          limit_ = bytes.value_or(0);
          return 0;
        });
  }
  // Eviction waits for the manual clock.
  std::unique_ptr<CachePaneModel> make_pane() {
    return std::make_unique<CachePaneModel>(model(), [this]() -> boost::asio::awaitable<void> {
      co_await scheduler_->sleep(1s);
      ++evictions_;
    });
  }
  void settle() {
    for (int i = 0; i < 3; ++i) pump_until([] { return true; });
  }

  std::uint64_t usage_ = 0;
  std::uint64_t limit_ = 0;
  std::vector<std::uint64_t> limits_;
  int evictions_ = 0;
};

TEST(CachePaneRules, TextAndBar) {
  ostravane_platform::set_text_locale("en");
  const auto text = cache_pane::usage_text(1'200'000'000, 10'737'418'240);
  EXPECT_TRUE(text.ends_with(" of 10 GB used")) << text;
  // A limit that is no whole number of gigabytes: rounded down.
  EXPECT_TRUE(cache_pane::usage_text(0, 10'737'418'240 + 5).ends_with(" of 10 GB used"));
  EXPECT_DOUBLE_EQ(cache_pane::bar_value(5, 10), 0.5);
  // Above the limit: full, not more.
  EXPECT_DOUBLE_EQ(cache_pane::bar_value(30, 10), 1.0);
  // A limit of 0: a total of 1, nothing drawn.
  EXPECT_DOUBLE_EQ(cache_pane::bar_value(30, 0), 0.0);
  EXPECT_EQ(cache_pane::size_label(50), "50 GB");
}

TEST_F(CachePaneTest, ClearingRunsToItsEndAndCancellingChangesNothing) {
  started(true);
  auto pane = make_pane();
  // Nothing in the cache: nothing to clear.
  pane->shown();
  EXPECT_FALSE(pane->clear_enabled());
  pane->askClear();
  EXPECT_FALSE(pane->confirming());

  usage_ = 5'000'000'000;
  limit_ = 10'737'418'240;
  pane->shown();
  EXPECT_TRUE(pane->clear_enabled());
  pane->askClear();
  EXPECT_TRUE(pane->confirming());
  pane->cancelClear();
  EXPECT_FALSE(pane->confirming());
  EXPECT_EQ(evictions_, 0);

  pane->askClear();
  pane->confirmClear();
  settle();
  EXPECT_EQ(pane->clear_title().toStdString(), "Clearing…");
  EXPECT_FALSE(pane->clear_enabled());
  // The pane goes; the clear goes on, and refreshes the figures.
  pane.reset();
  usage_ = 1'000;
  scheduler_->advance(1s);
  settle();
  EXPECT_EQ(evictions_, 1);
  EXPECT_EQ(model().cache_usage(), 1'000u);
  // A new pane starts not clearing.
  EXPECT_EQ(make_pane()->clear_title().toStdString(), "Clear Cache");
}

TEST_F(CachePaneTest, TheLimitsSlider) {
  started(true);
  limit_ = 10'737'418'240;
  auto pane = make_pane();
  pane->shown();
  EXPECT_EQ(pane->slider_position(), 1);
  EXPECT_EQ(pane->slider_label().toStdString(), "10 GB");
  pane->setSliderPosition(2);
  EXPECT_EQ(limits_, std::vector<std::uint64_t>{21'474'836'480});
  EXPECT_EQ(pane->slider_position(), 2);
  // A limit among none of the choices: the first position, its own text.
  limit_ = 7ull << 30;
  pane->shown();
  EXPECT_EQ(pane->slider_position(), 0);
  EXPECT_EQ(pane->slider_label().toStdString(), "7 GB");
}

}  // namespace
}  // namespace ostravane_app
