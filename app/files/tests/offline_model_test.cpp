// The offline window's model over FakeCore and a scripted free-space
// reader: the texts, the choices, the room, and the outcomes.

#include "ostravane_app_files/offline_model.hpp"

#include <QSignalSpy>
#include <mutex>

#include "files_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiOfflineEstimate;

// Drives the offline model through its load and its download request, with a fake core answering
// from the fixture's members. A test sets the estimate, the answer, the failure flag or the free
// space, calls shown() to build a model and wait for its first change, and calls run() to send a
// request and wait until the model stops working. The figures below are the default estimate, and
// the expected texts are worked out from them, so a changed figure changes those texts too.
FfiOfflineEstimate estimate() {
  FfiOfflineEstimate e;
  e.files = 40;
  e.bytes = 9'000'000'000;
  e.largest = 2'000'000'000;
  e.videos = 15;
  e.proxy_files = 12;
  e.proxy_bytes = 600'000'000;
  e.bytes_per_sec = 12'500'000;
  e.speed_measured = true;
  // The durations agree with the sizes: 9,000,000,000 bytes at 12,500,000 a second take 720
  // seconds, and 600,000,000 take 48.
  e.originals_secs = 720;
  e.proxies_secs = 48;
  return e;
}

class OfflineTest : public FilesTest {
 protected:
  OfflineTest() {
    core_->ops.offline_estimate.handle(
        [this](const std::string&, const std::string&) -> CallResult<FfiOfflineEstimate> {
          std::lock_guard lock(mu_);
          return estimate_;
        });
    core_->ops.make_offline.handle(
        [this](const std::string&, const std::string&, const bool&,
               const bool&) -> CallResult<ostravane_ffi::FfiOfflineResult> {
          std::lock_guard lock(mu_);
          if (fails_) return std::unexpected(failure("no room on the server"));
          return answer_;
        });
  }
  std::unique_ptr<OfflineModel> shown() {
    // The model gets a reader, not a number, so a test can change free_ on a model already shown
    // and see the room follow without another load.
    auto m =
        std::make_unique<OfflineModel>(services(), "sp", "d1", "Cuts", [this] { return free_; });
    // The spy is connected before appear(), so that no change is missed between the call and the
    // wait.
    QSignalSpy loaded(m.get(), &OfflineModel::changed);
    m->appear();
    EXPECT_TRUE(pump_until([&] { return loaded.count() > 0; }));
    return m;
  }
  void run(OfflineModel& m, bool on) {
    QSignalSpy answered(&m, &OfflineModel::changed);
    m.run(on);
    // The model must be busy as soon as run() returns, before the event loop turns, so that a
    // second press can't send a second request.
    EXPECT_TRUE(m.working());
    EXPECT_FALSE(m.can_download());
    ASSERT_TRUE(pump_until([&] { return !m.working(); }));
  }

  std::mutex mu_;
  FfiOfflineEstimate estimate_ = estimate();
  ostravane_ffi::FfiOfflineResult answer_;
  bool fails_ = false;
  std::optional<std::int64_t> free_ = 100'000'000'000;
};

TEST(OfflineTexts, TimesInShortUnits) {
  ostravane_platform::set_text_locale("en");
  struct Case {
    std::uint64_t seconds;
    std::string text;
  };
  // The cases sit on the edges. Parts of a minute are dropped, so 3,599 seconds give 59 minutes; a
  // full hour shows no minutes; 3,900 is 3,600 plus 300, hence 1 hr, 5 min.
  for (const auto& c : std::vector<Case>{{59, "under a minute"},
                                         {60, "about 1 min"},
                                         {3'599, "about 59 min"},
                                         {3'600, "about 1 hr"},
                                         {3'900, "about 1 hr, 5 min"}}) {
    EXPECT_EQ(offline_time(c.seconds), c.text) << c.seconds;
  }
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(offline_time(3'900), "大约 1小时5分钟");
  ostravane_platform::set_text_locale("en");
}

TEST_F(OfflineTest, TheChoicesAndTheFooterReadTheEstimate) {
  auto m = shown();
  EXPECT_EQ(m->originals_title(), "Everything: 40 files, 9 GB");
  EXPECT_EQ(m->originals_detail(), "about 12 min · largest file 2 GB");
  EXPECT_EQ(m->proxies_title(), "Video proxies only: 12 of 15 videos, 600 MB");
  EXPECT_EQ(m->proxies_detail(),
            "under a minute · enough to watch and pick takes; originals download when you open "
            "them");
  EXPECT_EQ(m->speed_line(), "Times are at 12.5 MB/s, the speed this Mac has been downloading at.");
  EXPECT_EQ(m->free_line(), "100 GB free on this Mac.");
  EXPECT_EQ(m->download_title(), "Download Everything");
  m->set_proxies(true);
  EXPECT_EQ(m->download_title(), "Download Proxies");

  // A folder without videos, its largest 0, the speed not measured.
  estimate_ = {};
  estimate_.files = 3;
  estimate_.bytes = 1'000;
  estimate_.bytes_per_sec = 12'500'000;
  auto empty = shown();
  EXPECT_EQ(empty->proxies_title(), "Video proxies only: 0 of 0 videos, Zero KB");
  EXPECT_EQ(empty->proxies_detail(), "No videos here.");
  EXPECT_FALSE(empty->proxies_enabled());
  // With no proxies to fetch the choice is refused, not stored for later.
  empty->set_proxies(true);
  EXPECT_FALSE(empty->proxies());
  // A largest size of 0 drops the second half of the line.
  EXPECT_EQ(empty->originals_detail(), "under a minute");
  // 12,500,000 bytes a second are 100 Mbit/s; an unmeasured speed is worded as an assumption.
  EXPECT_EQ(empty->speed_line(),
            "Times assume 100 Mbit/s; nothing was downloaded lately to measure.");
  // Videos, none with a proxy: the option stays off too.
  estimate_.videos = 4;
  EXPECT_FALSE(shown()->proxies_enabled());
  // Nothing at all: said so, and Download still enabled.
  estimate_ = {};
  auto nothing = shown();
  EXPECT_EQ(nothing->result(), "Nothing to download here.");
  EXPECT_TRUE(nothing->can_download());
}

TEST_F(OfflineTest, RoomDecidesDownloadUnlessTheFreeSpaceCantBeRead) {
  free_ = 9'000'000'000;  // exactly what everything needs
  auto m = shown();
  EXPECT_EQ(m->has_room(), true);
  EXPECT_FALSE(m->is_short());
  EXPECT_TRUE(m->can_download());
  // One byte below the need is already short, while the exact amount above was enough.
  free_ = 8'999'999'999;
  EXPECT_TRUE(m->is_short());
  EXPECT_FALSE(m->can_download());
  m->set_proxies(true);  // the proxies fit
  EXPECT_TRUE(m->can_download());
  free_ = std::nullopt;
  m->set_proxies(false);
  // Unknown room is a third state, neither enough nor short, and it doesn't block the download.
  EXPECT_EQ(m->free_line(), "");
  EXPECT_EQ(m->has_room(), std::nullopt);
  EXPECT_TRUE(m->can_download());
}

TEST_F(OfflineTest, TheOutcomeFollowsTheChoiceTheRequestWasSentWith) {
  auto m = shown();
  m->set_proxies(true);
  answer_ = {12, 3};
  // The closed gate holds the request in the core. The run() helper would wait for its end, so the
  // model's own run() is called here.
  core_->ops.make_offline.gate().close();
  m->run(true);
  ASSERT_TRUE(pump_until([&] { return core_->ops.make_offline.gate().waiting() == 1; }));
  m->set_proxies(false);  // changed while the request runs
  core_->ops.make_offline.gate().open();
  ASSERT_TRUE(pump_until([&] { return !m->working(); }));
  EXPECT_EQ(m->result(), "12 video proxies are on this Mac. 3 videos have no proxy yet.");
  // The third argument is the proxies choice, the fourth whether to keep the folder offline.
  EXPECT_EQ(std::get<2>(core_->ops.make_offline.calls().back()), true);

  // With no video lacking a proxy, the second sentence goes.
  answer_ = {12, 0};
  m->set_proxies(true);
  run(*m, true);
  EXPECT_EQ(m->result(), "12 video proxies are on this Mac.");
  // Stopping with proxies chosen sends proxiesOnly.
  run(*m, false);
  EXPECT_EQ(m->result(), "No longer kept offline. Files stay until the cache needs the room.");
  EXPECT_EQ(core_->ops.make_offline.calls().back(),
            std::tuple(std::string("sp"), std::string("d1"), true, false));
  m->set_proxies(false);
  answer_ = {40, 0};
  run(*m, true);
  EXPECT_EQ(m->result(), "40 files are on this Mac and stay there.");
  // A failure keeps the outcome, and the buttons come back.
  fails_ = true;
  run(*m, true);
  EXPECT_EQ(m->error(), "no room on the server");
  EXPECT_EQ(m->result(), "40 files are on this Mac and stay there.");
  EXPECT_TRUE(m->can_download());
}

}  // namespace
}  // namespace ostravane_app
