#pragma once
// The player of the preview window: one item at a time from a URL, its
// time, seeking, play and pause, and a notice when the item can play.
// Main thread only; the ready notice comes on the main thread too.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

namespace ostravane_platform {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;

  // Replaces the current item with the one at `url`. `forward_buffer_s` is
  // the forward buffer asked for (kept as asked where the backend has no
  // such setting). The previous item's ready notice is dropped.
  virtual void set_item(const std::string& url, double forward_buffer_s) = 0;
  // `ready` runs once per item, on the main thread, when the current item
  // can play; call it right after set_item. A later call replaces it.
  virtual void on_ready(std::function<void()> ready) = 0;
  // Seconds into the current item.
  virtual double current_time() const = 0;
  // The current item's length in seconds; 0 while unknown.
  virtual double duration() const = 0;
  // Moves to `t` seconds; `exact` asks for no tolerance either side.
  virtual void seek(double t, bool exact) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Above 0 while playing.
  virtual double rate() const = 0;
  // Where the frames go: a VideoOutput (or a QVideoSink) of a view; none
  // drops them.
  virtual void set_video_output(QObject* output) = 0;
};

// The player over Qt Multimedia, with the GStreamer backend.
std::unique_ptr<MediaPlayer> make_qt_media_player();

// Asks Qt Multimedia for its GStreamer backend; call before it starts.
void use_gstreamer_backend();

}  // namespace ostravane_platform
