#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QVideoSink>
#include <cstdlib>
#include <optional>
#include <utility>

#include "ostravane_platform/media_player.hpp"

namespace ostravane_platform {
namespace {

class QtMediaPlayer final : public MediaPlayer {
 public:
  QtMediaPlayer() {
    // Without an output of its own Qt's player plays a file's sound nowhere:
    // the default device's, followed as it changes.
    player_.setAudioOutput(&audio_);
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &guard_,
                     [this](QMediaPlayer::MediaStatus status) { status_changed(status); });
    QObject::connect(&player_, &QMediaPlayer::seekableChanged, &guard_, [this](bool seekable) {
      if (seekable && pending_seek_) seek_now();
    });
  }

  void set_item(const std::string& url, double forward_buffer_s) override {
    // Qt has no forward buffer setting: the duration is only kept.
    forward_buffer_s_ = forward_buffer_s;
    ready_fired_ = false;
    ready_ = {};
    ++generation_;
    pending_seek_.reset();
    // A new source stops Qt's player; the new item keeps the play or
    // pause state of the old one, as a replaced item does.
    const auto state = player_.playbackState();
    // Known to block for ever, now and then, under load: Qt 6.4's GStreamer
    // player seeks the new pipeline to its start from this thread while it
    // prerolls, holding an output bin's state lock and waiting for the
    // multiqueue's streaming thread, which waits for that lock in its
    // pad-added handler to set the output it has just linked. Only a player
    // off the main thread (or a Qt without that order) avoids it.
    player_.setSource(QUrl(QString::fromStdString(url)));
    if (state == QMediaPlayer::PlayingState) player_.play();
    if (state == QMediaPlayer::PausedState) player_.pause();
  }

  void on_ready(std::function<void()> ready) override {
    ready_ = std::move(ready);
    if (loaded(player_.mediaStatus()) && !player_.source().isEmpty()) fire_ready();
  }

  double current_time() const override {
    if (pending_seek_) return *pending_seek_;
    return static_cast<double>(player_.position()) / 1000.0;
  }

  double duration() const override { return static_cast<double>(player_.duration()) / 1000.0; }

  void seek(double t, bool exact) override {
    // An exact seek waits until the new item can seek; GStreamer seeks
    // accurately to the position given.
    pending_seek_ = t;
    exact_ = exact;
    if (player_.isSeekable()) seek_now();
  }

  void play() override { player_.play(); }
  void pause() override { player_.pause(); }
  double rate() const override {
    return player_.playbackState() == QMediaPlayer::PlayingState ? player_.playbackRate() : 0.0;
  }
  void set_video_output(QObject* output) override { player_.setVideoOutput(output); }

 private:
  static bool loaded(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
           status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
  }

  void status_changed(QMediaPlayer::MediaStatus status) {
    if (loaded(status)) {
      if (pending_seek_ && player_.isSeekable()) seek_now();
      fire_ready();
    }
  }

  void seek_now() {
    const auto t = *pending_seek_;
    pending_seek_.reset();
    player_.setPosition(static_cast<qint64>(t * 1000.0 + 0.5));
  }

  // Once per item, posted so that the caller never runs inside its own call.
  void fire_ready() {
    if (ready_fired_ || !ready_) return;
    ready_fired_ = true;
    QMetaObject::invokeMethod(
        &guard_,
        [this, generation = ++generation_] {
          if (generation != generation_ || !ready_) return;
          auto ready = std::exchange(ready_, {});
          ready();
        },
        Qt::QueuedConnection);
  }

  QObject guard_;
  // Before the player, which holds it until its own end.
  QAudioOutput audio_;
  QMediaPlayer player_;
  std::function<void()> ready_;
  bool ready_fired_ = false;
  unsigned generation_ = 0;
  std::optional<double> pending_seek_;
  bool exact_ = true;
  double forward_buffer_s_ = 0;
};

}  // namespace

std::unique_ptr<MediaPlayer> make_qt_media_player() { return std::make_unique<QtMediaPlayer>(); }

void use_gstreamer_backend() { qputenv("QT_MEDIA_BACKEND", "gstreamer"); }

}  // namespace ostravane_platform
