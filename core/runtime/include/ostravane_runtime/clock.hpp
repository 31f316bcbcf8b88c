#pragma once
// The runtime's clock. Every sleep, period and time limit of the core goes
// through one, so tests can drive time by hand or run it faster instead of
// sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace ostravane_runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time of this clock.
  virtual time_point now() const = 0;

  // Suspends the calling task until now() has reached `deadline`. A
  // cancelled task leaves the wait with operation_aborted, like any other
  // operation of the runtime.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;

  boost::asio::awaitable<void> sleep(duration d) { return sleep_until(now() + d); }

  // Whether now() reads std::chrono::steady_clock itself, so that a timer
  // of the runtime's context (asio's steady_timer) may wait for this
  // clock's instants instead of a task asleep on it. Only the real clock
  // does.
  virtual bool reads_steady_clock() const { return false; }
};

// Real monotonic time.
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;
  bool reads_steady_clock() const override { return true; }
};

// Real time run `factor` times faster: a 60 s sleep takes 60 / factor s.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor);
  time_point now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

 private:
  double factor_;
  std::chrono::steady_clock::time_point origin_;
};

// Time that moves only when a test advances it. Sleepers whose deadline is
// reached are woken in deadline order (ties in the order they went to sleep).
class ManualClock final : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;

  time_point now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

  // Moves time forward and wakes every sleeper that is due.
  void advance(duration d);

  // How many tasks are asleep on this clock right now.
  std::size_t sleepers() const;
  // The earliest deadline among them; nothing when none sleeps. Tests move
  // time from one deadline to the next with it.
  std::optional<time_point> next_deadline() const;
  // Every sleeper's deadline, earliest first. Tests tell by them which
  // waits the code under test is parked in.
  std::vector<time_point> deadlines() const;

  // Blocks the calling (non-runtime) thread until at least `n` tasks are
  // asleep, or until `limit` of real time has passed; true when reached.
  // Tests use it to know that the code under test has parked on a timer
  // before they advance time.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_runtime
