#pragma once
// The host's timer: work run after a delay. The running host uses a thread
// of its own; tests hand the host a ManualTimer and move its time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ostravane_platform {

class HostTimer {
 public:
  virtual ~HostTimer() = default;
  // Runs `work` once, `delay` from now, on the timer's thread (keep it
  // short: post longer work elsewhere).
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// A timer thread; work still pending when it is destroyed is dropped.
class ThreadTimer final : public HostTimer {
 public:
  ThreadTimer();
  ~ThreadTimer() override;
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

// Time moves only when a test says so; due work runs on the advancing thread,
// in the order it falls due.
class ManualTimer final : public HostTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void advance(std::chrono::milliseconds by);
  // Work not yet due.
  int pending() const;
  std::chrono::milliseconds now() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::uint64_t order_ = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> due_;
};

}  // namespace ostravane_platform
