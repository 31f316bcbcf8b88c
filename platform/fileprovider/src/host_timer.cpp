/*
 * Runs work after a delay, either on a thread of its own against the steady clock or on the
 * caller's thread against a clock that `advance` moves. Both keep pending work sorted by due time
 * under a mutex and run it with the mutex released, so that work may schedule more.
 */
#include "ostravane_platform/host_timer.hpp"

#include <vector>

namespace ostravane_platform {

ThreadTimer::ThreadTimer() : thread_([this] { run(); }) {}

ThreadTimer::~ThreadTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ThreadTimer::after(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
  }
  cv_.notify_all();
}

void ThreadTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto when = due_.begin()->first;
    if (std::chrono::steady_clock::now() < when) {
      // New work wakes this wait too, so the loop reads the front again: it may now be due sooner.
      cv_.wait_until(lock, when);
      continue;
    }
    auto work = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    lock.unlock();
    work();
    lock.lock();
  }
}

void ManualTimer::after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  due_.emplace(std::make_pair(now_ + delay, order_++), std::move(work));
}

void ManualTimer::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  // Work that falls due may schedule more; it runs too when due by `target`.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (due_.empty() || due_.begin()->first.first > target) {
        now_ = target;
        return;
      }
      // The clock stops at each due time, so in an advance of 100 ms work due at 30 may add work
      // 50 ms later, which runs at 80.
      now_ = due_.begin()->first.first;
      work = std::move(due_.begin()->second);
      due_.erase(due_.begin());
    }
    work();
  }
}

int ManualTimer::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(due_.size());
}

std::chrono::milliseconds ManualTimer::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

}  // namespace ostravane_platform
