// The preview window end to end: OstravaneCore over the library, signed in
// against the service double on loopback, and the Qt player (GStreamer)
// streaming from the double's gateway into a video sink. The opening
// seconds and the proxy are clips of different solid colours; the double
// answers the version's media status from a script. The test's thread is
// the main thread; the polls' clock is the manual one.

#include <QGuiApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app_preview/preview_model.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/clips.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/watchdog.hpp"
#include "ostravane_testing/xdg_home.hpp"

// The sound server's client library and GStreamer's GLib keep what they
// made at start to the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libglib-2.0.so\n";
}

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ostravane_testing::ApiRoutes;
using ostravane_testing::pump_until;

class PreviewEndToEnd : public ::testing::Test {
 protected:
  PreviewEndToEnd() {
    ostravane_platform::use_gstreamer_backend();
    ostravane_testing::qt_application<QGuiApplication>("offscreen");
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    previous_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    auto made = ostravane_bindings::OstravaneCore::make(
        service_.base_url(), (xdg_.root() / "core").string(),
        std::make_shared<ostravane_bindings::fake::Tokens>(ApiRoutes::stored_session()),
        std::make_shared<ostravane_testing::QuietDelegate>());
    EXPECT_TRUE(made.has_value());
    if (made) library_ = std::move(*made);
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &sink_,
                     [this](const QVideoFrame& frame) {
                       if (frame.isValid()) last_ = frame.toImage();
                     });
  }
  ~PreviewEndToEnd() override {
    model_.reset();
    scheduler_->advance(1h);
    pump_until([&] { return !library_ || library_.use_count() == 1; });
    library_.reset();
    ostravane_bindings::use_entries(previous_);
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The clip's bytes stored on the gateway as one chunk; its manifest.
  json stored_clip(const char* name, int seconds, const std::string& argb) {
    const auto path = clips_.path() / name;
    EXPECT_TRUE(ostravane_testing::make_clip(path, seconds, argb));
    return gateway_.manifest_of({gateway_.store(ostravane_testing::read_file(path))});
  }
  QColor centre() const {
    if (last_.isNull()) return {};
    return last_.pixelColor(last_.width() / 2, last_.height() / 2);
  }
  static bool near(QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 &&
           std::abs(c.blue() - b) < 40;
  }
  // One poll interval, once the poll's wait is set.
  void next_poll() {
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
    scheduler_->advance(1500ms);
  }

  // The real player can block for ever inside a new item's setSource (a
  // lock taken in two orders by Qt Multimedia's GStreamer player): a case is
  // bounded well above its own waits, and one that blocks fails with its
  // stacks instead of hanging the run.
  ostravane_testing::CaseWatchdog watchdog_{std::chrono::seconds(300)};
  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir clips_;
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  ostravane_testing::ServiceDouble service_;
  ApiRoutes routes_{service_};
  ostravane_testing::SpaceModel model_space_{service_, routes_};
  ostravane_testing::AccountRoutes account_{service_, routes_, model_space_};
  ostravane_testing::Gateway gateway_{service_, routes_};
  ostravane_testing::MediaRoutes media_{service_, routes_, gateway_};
  std::string space_ = model_space_.add_space("Film");
  std::string root_ = model_space_.root(space_);
  std::shared_ptr<ostravane_bindings::OstravaneCore> library_;
  const ostravane_bindings::EntryTable* previous_ = nullptr;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  QVideoSink sink_;
  QImage last_;
  std::unique_ptr<PreviewModel> model_;
};

TEST_F(PreviewEndToEnd, AVideoWhoseProxyIsBeingMadeSwitchesWherePausedOnceMade) {
  const std::string video =
      model_space_.create(space_, root_, "take.webm", "file", {}, std::string("video/webm"));
  const std::string version = account_.add_version(space_, video);
  gateway_.add_rendition(space_, version, "proxy_start",
                         stored_clip("start.webm", 3, "0xffff0000"));
  media_.script_media(
      space_, version,
      {{{"state", "queued"}, {"ahead", 3}, {"renditions", {"proxy_start"}}},
       {{"state", "running"}, {"progress", 0.4}, {"eta_s", 80}, {"renditions", {"proxy_start"}}},
       {{"state", "done"}, {"renditions", {"proxy_start", "proxy"}}}},
      stored_clip("proxy.webm", 6, "0xff0000ff"));
  ASSERT_TRUE(testing::run_on_main(*main_, library_->pull(space_)).has_value());

  ostravane_platform::MediaPlayer* player = nullptr;
  model_ = std::make_unique<PreviewModel>(
      PreviewServices{library_, scheduler_,
                      [&] {
                        auto made = ostravane_platform::make_qt_media_player();
                        player = made.get();
                        return made;
                      }},
      space_, video);
  model_->set_video_output(&sink_);
  model_->appear();
  auto& m = *model_;

  // The opening seconds play, in their colour, while the status shows.
  ASSERT_TRUE(pump_until([&] { return m.ready(); }));
  EXPECT_EQ(m.quality(), "Opening seconds");
  ASSERT_TRUE(pump_until([&] { return near(centre(), 255, 0, 0); }));
  ASSERT_TRUE(pump_until([&] { return m.status().has_value(); }));
  EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · 3 ahead in the queue");
  ASSERT_TRUE(pump_until([&] { return player->current_time() > 0.5; }));
  m.toggle_play();
  ASSERT_FALSE(m.playing());
  next_poll();
  ASSERT_TRUE(pump_until([&] { return m.status()->state == "running"; }));
  EXPECT_EQ(m.pill(), "Playing the first seconds while the rest is made · 40% · about 80 s left");

  // The status that lists the proxy: the proxy, where it was, paused.
  const double at = player->current_time();
  next_poll();
  ASSERT_TRUE(pump_until([&] { return !m.partial(); }));
  EXPECT_EQ(m.quality(), "Preview quality · the original opens from Finder");
  EXPECT_EQ(m.pill(), "");
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 0, 255); }));
  EXPECT_NEAR(player->current_time(), at, 0.1);
  EXPECT_FALSE(m.playing());

  // The window closes: no more status requests.
  m.disappear();
  const auto asked = media_.media_calls();
  scheduler_->advance(6s);
  for (int i = 0; i < 50; ++i) pump_until([] { return true; });
  EXPECT_EQ(media_.media_calls(), asked);
  EXPECT_EQ(asked, 3u);
}

}  // namespace
}  // namespace ostravane_app
