// The preview window's model over FakeCore, the manual scheduler and the
// recording player: the badges and the pill, the following of a partial
// stream and the switch to the finished proxy, and what plays nothing.

#include "ostravane_app_preview/preview_model.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiPreview;
using ostravane_ffi::FfiPreviewStatus;
using ostravane_platform::RecordingMediaPlayer;
using ostravane_testing::pump_until;
using StreamAnswer = CallResult<std::optional<FfiPreview>>;

// Answers name v3, the version the fixture's item lookup gives as the head, so a model opened
// without a version gets a stream that fits the node.
FfiPreview stream(bool proxy, bool partial, std::string url = "https://media.test/v3/start") {
  FfiPreview s;
  s.url = std::move(url);
  s.proxy = proxy;
  s.partial = partial;
  s.version_id = "v3";
  return s;
}
// The two URLs differ in their last part, start against proxy, so a test can tell from the
// player's items which stream was loaded.
FfiPreview partial_proxy() { return stream(true, true); }
FfiPreview finished_proxy() { return stream(true, false, "https://media.test/v3/proxy"); }

// Progress, eta, queue place and dynamic range keep their defaults; a test that needs one sets it
// on the returned value.
FfiPreviewStatus status(std::string state, bool working, std::vector<std::string> kinds = {}) {
  FfiPreviewStatus s;
  s.state = std::move(state);
  s.working = working;
  s.renditions = std::move(kinds);
  return s;
}

// Time moves only by scheduler_->advance and main-thread work is run by pumping, so a test
// alternates the two: pump until the model waits, advance, pump until the effect shows.
class PreviewTest : public ::testing::Test {
 protected:
  // The locale is fixed because the tests compare whole English sentences. The executor installed
  // earlier is kept in before_, since the setting is shared by the process and the destructor has
  // to put it back.
  PreviewTest() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    // Any id resolves to a node whose head is v3, so a model that was given no version goes on
    // with v3.
    core_->ops.item.handle([](const std::string& id) -> CallResult<std::optional<FfiNode>> {
      FfiNode n;
      n.id = id;
      n.space_id = "sp";
      n.name = "clip.mov";
      n.head_version_id = "v3";
      return n;
    });
    // No poster by default, which lets the stream step follow without an image; a poster test
    // replaces this handler.
    core_->ops.rendition_file.handle(
        [](const std::string&, const std::string&,
           const std::string&) -> CallResult<std::optional<std::string>> { return std::nullopt; });
  }
  ~PreviewTest() override {
    // The model goes first, while the core, the scheduler and the executor it works with are still
    // running.
    model_.reset();
    core_->retire();
    // A poll's wait still pending ends, and its dropped task with it.
    scheduler_->advance(1h);
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The streams the service hands out, in order, the last repeating.
  void streams(std::vector<StreamAnswer> answers) {
    // The handler owns its copy of the list. The list must hold at least one answer, as size() - 1
    // would wrap around on an empty one. Installing a new list does not reset stream_calls_: a
    // test that loops sets it to 0 itself, or the next list starts part of the way in.
    core_->ops.preview_stream.handle(
        [this, answers = std::move(answers)](const std::string&, const std::string&,
                                             const std::optional<std::string>&) {
          std::lock_guard lock(mu_);
          // With two answers the calls get index 0, then 1, then min(2, 1) = 1 again. The counter
          // runs on past the end, so it also tells how many streams were asked for.
          const auto i = std::min(stream_calls_++, answers.size() - 1);
          return answers[i];
        });
  }
  // The statuses, in order, the last repeating.
  void statuses(std::vector<CallResult<FfiPreviewStatus>> answers) {
    // Same scheme as streams(), with a counter of its own, so the two lists advance independently.
    core_->ops.preview_status.handle(
        [this, answers = std::move(answers)](const std::string&, const std::string&) {
          std::lock_guard lock(mu_);
          const auto i = std::min(status_calls_++, answers.size() - 1);
          return answers[i];
        });
  }

  // Replaces the model, so a reference from an earlier call is dead afterwards. It returns once
  // there is a player or a failure, whichever comes first; the first status may still be on its
  // way, and tests that need it wait for it themselves.
  PreviewModel& shown(std::optional<std::string> version = std::nullopt) {
    model_ = std::make_unique<PreviewModel>(
        PreviewServices{core_, scheduler_,
                        [this] {
                          // The model owns the player and players_ keeps a bare pointer for the
                          // test to drive it, valid no longer than the model keeps the player.
                          // Looping tests clear the list before each new model.
                          auto p = std::make_unique<RecordingMediaPlayer>();
                          players_.push_back(p.get());
                          return p;
                        }},
        "sp", "f1", std::move(version));
    model_->appear();
    EXPECT_TRUE(pump_until([&] { return model_->has_player() || !model_->failure().isEmpty(); }));
    return *model_;
  }
  // The first player made since players_ was last cleared; at() throws when there is none.
  RecordingMediaPlayer& player() { return *players_.at(0); }

  // Resetting status_calls_ leaves this count alone, so tests with several rounds compare it with
  // a value read earlier in the round.
  std::size_t status_requests() const { return core_->ops.preview_status.count(); }
  // Moves the clock by one poll interval and lets the woken tasks run until
  // `settled` holds.
  void poll_once(const std::function<bool()>& settled) {
    // One pending entry means the poll has started its wait. Advancing before that would spend the
    // time with no wait to end, and the following wait would still run its full length. A failed
    // assertion here leaves this helper, not the calling test.
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; })) << "the poll's wait";
    scheduler_->advance(1500ms);
    ASSERT_TRUE(pump_until(settled));
  }
  // Lets queued answers land; nothing more is expected to happen.
  void settle() {
    // That nothing happens gives no condition to wait for, so a fixed number of passes stands in
    // for one. The first passes send out queued requests, the pump lets status calls held at the
    // gate through, and the last passes deliver their results.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    pump_until([&] { return core_->ops.preview_status.gate().waiting() == 0; });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::vector<RecordingMediaPlayer*> players_;
  std::unique_ptr<PreviewModel> model_;
  // Guards the two call counters inside the handlers.
  std::mutex mu_;
  std::size_t stream_calls_ = 0, status_calls_ = 0;
};

// Each kind of stream runs through a fresh model, and just the partial one may ask for a status.
TEST_F(PreviewTest, BadgeAndPillFollowTheStreamKind) {
  struct Case {
    const char* name;
    FfiPreview stream;
    QString quality;
    bool pill;
    bool polls;
  };
  const Case cases[] = {
      {"the file itself", stream(false, false), "Original", false, false},
      {"a complete proxy", finished_proxy(), "Preview quality · the original opens from Finder",
       false, false},
      {"a partial proxy", partial_proxy(), "Opening seconds", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    players_.clear();
    status_calls_ = 0;
    streams({c.stream});
    auto status_now = status("running", true);
    // Set in the cases without polling too: their empty range label then shows that this status
    // was not read.
    status_now.dynamic_range = "pq";
    statuses({status_now});
    const auto before = status_requests();
    auto& m = shown();
    EXPECT_EQ(m.quality(), c.quality);
    EXPECT_EQ(player().items.at(0).url, c.stream.url);
    EXPECT_EQ(player().items.at(0).forward_buffer_s, 2.0);
    EXPECT_EQ(player().log.back(), "play");
    if (c.polls) {
      // The first request needs no advance of the clock; the two after it each take one interval.
      EXPECT_TRUE(pump_until([&] { return status_requests() == before + 1; }));
      poll_once([&] { return status_requests() == before + 2; });
      poll_once([&] { return status_requests() == before + 3; });
      // A running status without progress or a time left reads as "Starting…".
      EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · Starting…");
      EXPECT_EQ(m.range_label(), "· HDR → SDR preview");
    } else {
      // Three poll intervals at once, enough for a poll that should not exist to show itself in
      // the count.
      scheduler_->advance(4500ms);
      settle();
      EXPECT_EQ(status_requests(), before);
      EXPECT_EQ(m.pill(), "");
      // No status was read: no range label.
      EXPECT_EQ(m.range_label(), "");
    }
    m.disappear();
    model_.reset();
    settle();
  }
}

TEST_F(PreviewTest, PillShowsTheServicesProgress) {
  auto queued = status("queued", true);
  queued.ahead = 3;
  auto running = status("running", true);
  running.progress = 0.4;
  running.eta_s = 80;
  streams({partial_proxy()});
  statuses({queued, running});
  auto& m = shown();
  // shown() returns as soon as the player exists, which can be before the first status has landed.
  ASSERT_TRUE(pump_until([&] { return m.status().has_value(); }));
  EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · 3 ahead in the queue");
  // Waiting for has_value() would pass at once on the queued status, so the state itself is
  // awaited. The pill then turns 0.4 into 40% and eta_s 80 into "about 80 s left".
  poll_once([&] { return m.status() && m.status()->state == "running"; });
  EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · 40% · about 80 s left");
}

// The finished proxy starts where the partial one was, in the same state.
TEST_F(PreviewTest, SwitchKeepsTimeAndPlayState) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "paused");
    players_.clear();
    // Without this the second round would begin at index min(2, 1) = 1 and open on the finished
    // proxy, leaving nothing to switch.
    stream_calls_ = status_calls_ = 0;
    // The work is over and "proxy" is among the renditions, which sends the model to ask for the
    // stream a second time.
    auto done = status("done", false, {"proxy_start", "proxy"});
    done.dynamic_range = "pq";
    streams({partial_proxy(), finished_proxy()});
    statuses({status("running", true, {"proxy_start"}), done});
    auto& m = shown();
    ASSERT_TRUE(pump_until([&] { return m.status().has_value(); }));
    player().become_ready();
    ASSERT_TRUE(m.ready());
    // Opening a stream starts playback, so one toggle pauses it.
    if (!playing) m.toggle_play();
    player().set_time(12.0);
    // Cleared after the toggle and the time change, so that the log compared below holds nothing
    // but the switch itself.
    player().log.clear();

    poll_once([&] { return !m.partial(); });
    EXPECT_EQ(players_.size(), 1u) << "the player is reused";
    ASSERT_EQ(player().items.size(), 2u);
    EXPECT_EQ(player().items[1].url, "https://media.test/v3/proxy");
    ASSERT_EQ(player().seeks.size(), 1u);
    EXPECT_EQ(player().seeks[0].t, 12.0);
    EXPECT_TRUE(player().seeks[0].exact);
    // The item has to come before the seek, or the seek would act on the old stream; play comes
    // last. In the paused round there is no play at all, not a play followed by a pause.
    const std::vector<std::string> expected =
        playing
            ? std::vector<std::string>{"item https://media.test/v3/proxy", "seek 12.000000", "play"}
            : std::vector<std::string>{"item https://media.test/v3/proxy", "seek 12.000000"};
    EXPECT_EQ(player().log, expected);
    EXPECT_EQ(m.playing(), playing);
    EXPECT_EQ(m.quality(), "Preview quality · the original opens from Finder");
    EXPECT_EQ(m.range_label(), "· HDR → SDR preview");
    EXPECT_EQ(m.pill(), "");
    // The new item is observed; polling has ended.
    EXPECT_TRUE(player().observing());
    const auto asked = status_requests();
    scheduler_->advance(4500ms);
    settle();
    EXPECT_EQ(status_requests(), asked);
    model_.reset();
    settle();
  }
}

// An error is no reason to stop: the model asks again at the usual interval, and the pill stays at
// "Starting…" because no status has been read.
TEST_F(PreviewTest, FailingStatusIsAskedAgainUntilTheViewGoes) {
  streams({partial_proxy()});
  statuses({std::unexpected(FfiError(FfiError::Case::Network, "offline"))});
  auto& m = shown();
  ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
  // Request 1 came without a wait, so n runs over the three polls that follow it, at 1500, 3000
  // and 4500 ms.
  for (std::size_t n = 2; n <= 4; ++n) {
    poll_once([&] { return status_requests() == n; });
    EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · Starting…");
  }
  m.disappear();
  EXPECT_EQ(player().log.back(), "pause");
  // Four more intervals; the count has to stay at the 4 reached before the view went.
  scheduler_->advance(6000ms);
  settle();
  EXPECT_EQ(status_requests(), 4u);
}

// A follow-up stream that is not a finished proxy ends polling and leaves
// the partial stream playing.
TEST_F(PreviewTest, FollowUpThatIsNotFinishedKeepsThePartialStream) {
  // In turn: a good answer of the wrong kind, an error, and a stream flagged as finished whose URL
  // has a scheme the model does not play.
  const std::vector<std::pair<const char*, StreamAnswer>> followups = {
      {"still partial", partial_proxy()},
      {"fails", std::unexpected(FfiError(FfiError::Case::Server, "busy"))},
      {"a file URL", stream(true, false, "file:///etc/passwd")},
  };
  for (const auto& [name, followup] : followups) {
    SCOPED_TRACE(name);
    players_.clear();
    stream_calls_ = status_calls_ = 0;
    streams({partial_proxy(), followup});
    statuses({status("done", false, {"proxy"})});
    const auto before = status_requests();
    auto& m = shown();
    // The first status already says done, so the second stream request follows without any advance
    // of the clock.
    ASSERT_TRUE(pump_until([&] { return stream_calls_ == 2; }));
    settle();
    scheduler_->advance(4500ms);
    settle();
    // One request for the whole round: a failed or unusable follow-up does not start the polling
    // again.
    EXPECT_EQ(status_requests(), before + 1);
    EXPECT_EQ(player().items.size(), 1u);
    EXPECT_TRUE(m.partial());
    EXPECT_EQ(m.quality(), "Opening seconds");
    model_.reset();
    settle();
  }
}

TEST_F(PreviewTest, ServiceThatStopsWithoutAProxyEndsPolling) {
  streams({partial_proxy()});
  // The second status has working false and lists no renditions, so there is neither more work to
  // wait for nor a proxy to fetch.
  statuses({status("running", true), status("failed", false)});
  auto& m = shown();
  ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
  poll_once([&] { return m.status() && m.status()->state == "failed"; });
  scheduler_->advance(4500ms);
  settle();
  EXPECT_EQ(status_requests(), 2u);
  EXPECT_TRUE(m.partial());
  // The pill stays because the partial stream is still what plays; its wording is left open here.
  EXPECT_FALSE(m.pill().isEmpty());
}

// An answer without a playable stream gives one fixed sentence, while a failed call gives the
// error's own text. Web addresses are what plays elsewhere in these tests; file and ftp URLs and
// text that is no URL are refused before a player is made.
TEST_F(PreviewTest, WhatPlaysNothingSaysSo) {
  const std::vector<std::pair<const char*, StreamAnswer>> cases = {
      {"no stream (a folder, a first upload)", std::optional<FfiPreview>()},
      {"a file URL", stream(false, false, "file:///home/me/clip.mov")},
      {"an ftp URL", stream(false, false, "ftp://media.test/clip.mov")},
      {"no URL at all", stream(false, false, "not a url")},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    players_.clear();
    stream_calls_ = 0;
    streams({answer});
    auto& m = shown();
    EXPECT_EQ(m.failure(), "This file has nothing to play yet.");
    EXPECT_TRUE(m.show_failure());
    EXPECT_FALSE(m.has_player());
    EXPECT_FALSE(m.show_spinner());
    EXPECT_TRUE(players_.empty());
    model_.reset();
  }
  // stream_calls_ is not reset here, which does no harm: with one answer, min(n, 0) is index 0 for
  // any n.
  streams({std::unexpected(FfiError(FfiError::Case::Network, "offline"))});
  auto& m = shown();
  EXPECT_EQ(m.failure(), "Couldn't open a preview: FfiError.Network(message: \"offline\")");
}

TEST_F(PreviewTest, GivenVersionNeedsNoNodeLookup) {
  streams({stream(false, false)});
  // v1 differs from the head v3, so the calls checked below show which of the two the model used
  // for the thumbnail and for the stream.
  shown("v1");
  EXPECT_EQ(core_->ops.item.count(), 0u);
  ASSERT_EQ(core_->ops.rendition_file.count(), 1u);
  EXPECT_EQ(std::get<1>(core_->ops.rendition_file.calls()[0]), "v1");
  EXPECT_EQ(std::get<2>(core_->ops.rendition_file.calls()[0]), "thumb");
  EXPECT_EQ(std::get<2>(core_->ops.preview_stream.calls()[0]), std::optional<std::string>("v1"));
}

TEST_F(PreviewTest, LayersFromSpinnerToPlayer) {
  // Without a poster: the spinner until the stream is in the player, then
  // black with the badge until the item can play.
  core_->ops.preview_stream.gate().close();
  streams({stream(false, false)});
  // Built by hand because shown() waits for a player or a failure, and neither can come while the
  // gate is closed.
  model_ = std::make_unique<PreviewModel>(
      PreviewServices{core_, scheduler_,
                      [this] {
                        auto p = std::make_unique<RecordingMediaPlayer>();
                        players_.push_back(p.get());
                        return p;
                      }},
      "sp", "f1");
  model_->appear();
  ASSERT_TRUE(pump_until([&] { return core_->ops.preview_stream.gate().waiting() == 1; }));
  EXPECT_TRUE(model_->show_spinner());
  EXPECT_FALSE(model_->has_stream());
  core_->ops.preview_stream.gate().open();
  ASSERT_TRUE(pump_until([&] { return model_->has_player(); }));
  EXPECT_FALSE(model_->show_spinner());
  EXPECT_FALSE(model_->show_poster());
  EXPECT_FALSE(model_->ready());
  EXPECT_EQ(model_->quality(), "Original");
  player().become_ready();
  EXPECT_TRUE(model_->ready());

  // The control bar's time, before and after the length is known.
  player().set_time(4.6);
  EXPECT_EQ(model_->position(), 0.0);
  EXPECT_EQ(model_->time_text(), "0:04 / 0:00");
  player().set_duration(3723.0);
  EXPECT_EQ(model_->time_text(), "0:04 / 1:02:03");
  EXPECT_NEAR(model_->position(), 4.6 / 3723.0, 1e-9);
}

TEST_F(PreviewTest, PosterShowsUntilReadyAndComesBeforeTheStream) {
  QTemporaryDir dir;
  const QString path = dir.filePath("thumb.png");
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));
  const QString unreadable = dir.filePath("thumb.bin");
  {
    QFile f(unreadable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
  }
  // The image is given for v3 alone, so a poster also shows that the version from the node lookup
  // was passed on.
  core_->ops.rendition_file.handle(
      [path](const std::string&, const std::string& version,
             const std::string&) -> CallResult<std::optional<std::string>> {
        if (version == "v3") return path.toStdString();
        return std::nullopt;
      });
  core_->ops.rendition_file.gate().close();
  streams({stream(false, false)});
  model_ = std::make_unique<PreviewModel>(
      PreviewServices{core_, scheduler_,
                      [this] {
                        auto p = std::make_unique<RecordingMediaPlayer>();
                        players_.push_back(p.get());
                        return p;
                      }},
      "sp", "f1");
  model_->appear();
  ASSERT_TRUE(pump_until([&] { return core_->ops.rendition_file.gate().waiting() == 1; }));
  // Gives a stream request sent too early the time to appear before the count is checked.
  settle();
  EXPECT_EQ(core_->ops.preview_stream.count(), 0u) << "the stream waits for the poster step";
  core_->ops.rendition_file.gate().open();
  ASSERT_TRUE(pump_until([&] { return model_->has_player(); }));
  EXPECT_EQ(model_->poster(), QUrl::fromLocalFile(path));
  EXPECT_TRUE(model_->show_poster());
  EXPECT_FALSE(model_->show_spinner());
  player().become_ready();
  EXPECT_FALSE(model_->show_poster());

  // A file that is no image: no poster, no message.
  core_->ops.rendition_file.handle(
      [unreadable](const std::string&, const std::string&,
                   const std::string&) -> CallResult<std::optional<std::string>> {
        return unreadable.toStdString();
      });
  players_.clear();
  auto& m = shown();
  EXPECT_TRUE(m.poster().isEmpty());
  EXPECT_TRUE(m.failure().isEmpty());
}

}  // namespace
}  // namespace ostravane_app
