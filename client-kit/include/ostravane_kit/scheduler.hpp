#pragma once
// Work for later on the main thread: the application's main queue, or a
// manual clock that tests move on.

#include <chrono>
#include <functional>
#include <map>

namespace ostravane_kit {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `work` once, `delay` from now, on the scheduler's thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The main thread's event loop (a Qt single-shot timer on the application).
class MainQueueScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

// Time that moves only when told; due work runs in the order it came due,
// work of one moment in the order it was scheduled.
class ManualScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    queue_.emplace(std::pair{now_ + delay, next_++}, std::move(work));
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  std::size_t pending() const { return queue_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  unsigned long long next_ = 0;
  std::map<std::pair<std::chrono::milliseconds, unsigned long long>, std::function<void()>> queue_;
};

}  // namespace ostravane_kit
