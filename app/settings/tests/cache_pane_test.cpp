// The Cache pane's model over FakeCore and the app model's fixture: the
// usage text and bar, the clear button and its confirmation, the clear
// running past the pane, and the limit's slider.

#include <condition_variable>
#include <mutex>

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
    core.ops.cache_limit_bytes.handle([this]() -> CallResult<std::uint64_t> {
      std::lock_guard lock(mutex_);
      return limit_;
    });
    // Called on the limit's worker thread; waits while the gate is shut.
    core.ops.set_cache_limit.handle(
        [this](const std::optional<std::uint64_t>& bytes) -> CallResult<std::uint64_t> {
          std::unique_lock lock(mutex_);
          opened_.wait(lock, [this] { return open_; });
          limits_.push_back(bytes.value_or(0));
          limit_ = bytes.value_or(0);
          return 0;
        });
  }
  ~CachePaneTest() override {
    open_gate();
    // The worker's calls end before the core goes.
    pump_until([this] {
      std::lock_guard lock(mutex_);
      return limits_.size() >= asked_;
    });
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::vector<std::uint64_t> limits() {
    std::lock_guard lock(mutex_);
    return limits_;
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
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  std::uint64_t limit_ = 0;
  std::vector<std::uint64_t> limits_;
  std::size_t asked_ = 0;  // writes the test made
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
  {
    std::lock_guard lock(mutex_);
    limit_ = 10'737'418'240;
  }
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
  {
    std::lock_guard lock(mutex_);
    limit_ = 10'737'418'240;
  }
  auto pane = make_pane();
  pane->shown();
  EXPECT_EQ(pane->slider_position(), 1);
  EXPECT_EQ(pane->slider_label().toStdString(), "10 GB");
  pane->setSliderPosition(2);
  asked_ = 1;
  // Shown at once, written off the UI thread, read back.
  EXPECT_EQ(pane->slider_label().toStdString(), "20 GB");
  ASSERT_TRUE(pump_until([&] { return limits().size() == 1; }));
  EXPECT_EQ(limits(), std::vector<std::uint64_t>{21'474'836'480});
  ASSERT_TRUE(pump_until([&] { return model().cache_limit() == 21'474'836'480u; }));
  EXPECT_EQ(pane->slider_position(), 2);
  // A limit among none of the choices: the first position, its own text.
  {
    std::lock_guard lock(mutex_);
    limit_ = 7ull << 30;
  }
  pane->shown();
  EXPECT_EQ(pane->slider_position(), 0);
  EXPECT_EQ(pane->slider_label().toStdString(), "7 GB");
}

TEST_F(CachePaneTest, LimitsAreWrittenInOrderOffTheUiThread) {
  started(true);
  auto pane = make_pane();
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // A drag across three steps: three writes, while the core holds the first.
  for (const int position : {0, 1, 2}) pane->setSliderPosition(position);
  asked_ = 3;
  bool ran = false;
  ostravane_platform::MainExecutor::main()->post([&] { ran = true; });
  EXPECT_TRUE(pump_until([&] { return ran; }));
  EXPECT_TRUE(limits().empty());
  open_gate();
  ASSERT_TRUE(pump_until([&] { return limits().size() == 3; }));
  EXPECT_EQ(limits(), (std::vector<std::uint64_t>{5ull << 30, 10ull << 30, 20ull << 30}));
  EXPECT_TRUE(pump_until([&] { return model().cache_limit() == 20ull << 30; }));
}

}  // namespace
}  // namespace ostravane_app
