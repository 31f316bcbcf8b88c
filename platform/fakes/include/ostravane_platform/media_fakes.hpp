#pragma once
// A player that plays nothing: it records what it is asked, and its time,
// rate and readiness are set by the test.

#include <string>
#include <utility>
#include <vector>

#include "ostravane_platform/media_player.hpp"

namespace ostravane_platform {

class RecordingMediaPlayer final : public MediaPlayer {
 public:
  struct Item {
    std::string url;
    double forward_buffer_s = 0;
  };
  struct Seek {
    double t = 0;
    bool exact = false;
  };
  // What was asked, in order: "item <url>", "seek <t>", "play", "pause".
  std::vector<std::string> log;
  std::vector<Item> items;
  std::vector<Seek> seeks;
  QObject* output = nullptr;

  void set_item(const std::string& url, double forward_buffer_s) override {
    items.push_back({url, forward_buffer_s});
    log.push_back("item " + url);
    ready_ = {};
  }
  void on_ready(std::function<void()> ready) override { ready_ = std::move(ready); }
  double current_time() const override { return time_; }
  double duration() const override { return duration_; }
  void seek(double t, bool exact) override {
    seeks.push_back({t, exact});
    log.push_back("seek " + std::to_string(t));
    time_ = t;
  }
  void play() override {
    log.emplace_back("play");
    rate_ = 1.0;
  }
  void pause() override {
    log.emplace_back("pause");
    rate_ = 0.0;
  }
  double rate() const override { return rate_; }
  void set_video_output(QObject* o) override { output = o; }

  // The script.
  void set_time(double t) { time_ = t; }
  void set_duration(double d) { duration_ = d; }
  void set_rate(double r) { rate_ = r; }
  // The current item can play: its notice runs (once).
  void become_ready() {
    if (auto ready = std::exchange(ready_, {})) ready();
  }
  bool observing() const { return static_cast<bool>(ready_); }

 private:
  double time_ = 0;
  double duration_ = 0;
  double rate_ = 0;
  std::function<void()> ready_;
};

}  // namespace ostravane_platform
