// The Qt player over short clips of one solid colour each, made here with
// gst-launch-1.0: the ready notice, the frames in the sink, exact seeks,
// play and pause, and a second item replacing the first.

#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_platform/media_player.hpp"
#include "ostravane_testing/clips.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/watchdog.hpp"

// The sound server's client library (Qt Multimedia's audio devices) and
// GStreamer's GLib keep what they made at start to the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libglib-2.0.so\n";
}

namespace ostravane_platform {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::pump_until;

using ostravane_testing::make_clip;
using ostravane_testing::make_sound_clip;

class QtMediaPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_gstreamer_backend();
    ostravane_testing::qt_application<QGuiApplication>();
  }
  QtMediaPlayerTest() {
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &sink_,
                     [this](const QVideoFrame& frame) {
                       if (frame.isValid()) last_ = frame.toImage();
                     });
  }
  std::string clip(const char* name, int seconds, const std::string& argb) {
    const auto path = dir_.path() / name;
    EXPECT_TRUE(make_clip(path, seconds, argb));
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
  }
  // The centre pixel of the last frame.
  QColor centre() const {
    if (last_.isNull()) return {};
    return last_.pixelColor(last_.width() / 2, last_.height() / 2);
  }
  static bool near(QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 &&
           std::abs(c.blue() - b) < 40;
  }

  // Qt Multimedia's GStreamer player can block for ever inside a call (a
  // new source's seek against the thread that connects its output): a
  // case is bounded well above its own waits (two clips of at most 30 s,
  // waits of at most 10 s each), and one that blocks fails with its stacks.
  ostravane_testing::CaseWatchdog watchdog_{std::chrono::seconds(180)};
  ostravane_testing::TempDir dir_;
  QVideoSink sink_;
  QImage last_;
};

TEST_F(QtMediaPlayerTest, PlaysSeeksAndSwitchesItems) {
  const auto red = clip("red.webm", 3, "0xffff0000");
  const auto blue = clip("blue.webm", 6, "0xff0000ff");
  auto player = make_qt_media_player();
  player->set_video_output(&sink_);

  int readies = 0;
  Qt::HANDLE ready_thread = nullptr;
  player->set_item(red, 2.0);
  player->on_ready([&] {
    ++readies;
    ready_thread = QThread::currentThreadId();
  });
  player->play();
  ASSERT_TRUE(pump_until([&] { return readies == 1; }));
  EXPECT_EQ(ready_thread, QThread::currentThreadId()) << "the notice comes on the main thread";
  ASSERT_TRUE(pump_until([&] { return near(centre(), 255, 0, 0); })) << "frames in the sink";
  ASSERT_TRUE(pump_until([&] { return player->current_time() > 0.2; }));
  EXPECT_GT(player->rate(), 0.0);
  player->pause();
  EXPECT_EQ(player->rate(), 0.0);

  // The next item, seeked exactly before it can seek, stays paused there.
  int blue_readies = 0;
  player->set_item(blue, 2.0);
  player->on_ready([&] { ++blue_readies; });
  player->seek(4.0, true);
  ASSERT_TRUE(pump_until([&] { return blue_readies == 1; }));
  player->pause();
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 0, 255); }));
  EXPECT_NEAR(player->current_time(), 4.0, 0.1);
  EXPECT_EQ(player->rate(), 0.0);
  EXPECT_EQ(readies, 1) << "the first item's notice was dropped";

  player->play();
  ASSERT_TRUE(pump_until([&] { return player->current_time() > 4.2; }));
  EXPECT_GT(player->rate(), 0.0);
  EXPECT_EQ(blue_readies, 1) << "once per item";
}

// A file of sound alone plays through the player's own audio output (on a
// machine with no sound device as well, where it goes to none) to its end.
TEST_F(QtMediaPlayerTest, SoundAlonePlaysThroughToItsEnd) {
  const auto path = dir_.path() / "tone.webm";
  ASSERT_TRUE(make_sound_clip(path, 1));
  auto player = make_qt_media_player();
  int readies = 0;
  player->set_item(
      QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString(), 2.0);
  player->on_ready([&] { ++readies; });
  player->play();
  ASSERT_TRUE(pump_until([&] { return readies == 1; }));
  EXPECT_TRUE(pump_until([&] { return player->current_time() > 0.5; }));
}

}  // namespace
}  // namespace ostravane_platform
