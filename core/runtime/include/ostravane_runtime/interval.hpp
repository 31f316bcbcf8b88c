#pragma once
// A periodic timer on a runtime clock that never loses a tick. The first
// tick is due at once; each later one a period after the one before, on a
// fixed grid from the start. A task that was busy past one or more ticks
// gets every missed one as soon as it waits again, one per period, with no
// wait between them (a burst), and then the grid goes on as before.
// Asio's steady_timer has no such memory, hence this type.
//
//   Interval every_10s(runtime.clock_ptr(), 10s);
//   co_await every_10s.tick();   // at once
//   co_await every_10s.tick();   // 10 s after the start
//
// A tick is taken only when the wait for it completes: a tick() cancelled
// while it waits (the loser of a select, say) leaves that tick due for the
// next call. Copies share one grid. Not for several tasks at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/clock.hpp"

namespace ostravane_runtime {

class Interval {
 public:
  // Starts the grid at the clock's now. A period below 1 ns counts as 1 ns.
  Interval(std::shared_ptr<Clock> clock, Clock::duration period)
      : state_(std::make_shared<State>(std::move(clock), period)) {}

  // Waits for the next tick of the grid and takes it; its instant.
  boost::asio::awaitable<Clock::time_point> tick() const { return tick_of(state_); }

  // When the next tick is due.
  Clock::time_point next_due() const { return state_->next; }
  Clock::duration period() const { return state_->period; }

 private:
  struct State {
    State(std::shared_ptr<Clock> c, Clock::duration p)
        : clock(std::move(c)),
          period(p > Clock::duration::zero() ? p : Clock::duration(1)),
          next(clock->now()) {}
    std::shared_ptr<Clock> clock;
    Clock::duration period;
    Clock::time_point next;
  };

  static boost::asio::awaitable<Clock::time_point> tick_of(std::shared_ptr<State> state) {
    const Clock::time_point due = state->next;
    co_await state->clock->sleep_until(due);
    // Nothing suspends between the wake-up and here: a cancelled wait
    // leaves the tick untaken, a completed one takes exactly it.
    state->next = due + state->period;
    co_return due;
  }

  std::shared_ptr<State> state_;
};

}  // namespace ostravane_runtime
