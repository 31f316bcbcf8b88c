#include "ostravane_runtime/clock.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_runtime {

namespace asio = boost::asio;

namespace {

// A real-time wait: a timer of the task's context. Cancelled, the timer is
// cancelled and the task resumed with operation_aborted; a race's loser
// (detail::kDropLoser) is let go of at once instead, unresumed.
struct RealSleep {
  RealSleep(asio::any_io_executor ex, std::chrono::steady_clock::time_point when)
      : timer(std::move(ex), when) {}
  asio::steady_timer timer;
  detail::WaitHandler waiter;  // empty once resumed or let go of
};

asio::awaitable<void> wait_real(std::chrono::steady_clock::time_point when) {
  auto ex = co_await asio::this_coro::executor;
  // Named first (house rule 2, core/runtime/README.md).
  auto start = [ex, when](auto handler) {
    auto sleep = std::make_shared<RealSleep>(ex, when);
    sleep->waiter = detail::WaitHandler(std::move(handler));
    auto slot = sleep->waiter.cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(sleep)](asio::cancellation_type type) {
        auto sleep = weak.lock();
        if (!sleep || !sleep->waiter) return;
        if (detail::drops_loser(type)) {
          detail::WaitHandler dropped;
          dropped.swap(sleep->waiter);
        }
        sleep->timer.cancel();
      });
    }
    // Runs on the task's executor: the task is resumed as its
    // continuation.
    sleep->timer.async_wait([sleep](detail::ErrorCode ec) {
      detail::WaitHandler waiter;
      waiter.swap(sleep->waiter);
      detail::deliver_as_continuation(std::move(waiter), ec);
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(detail::ErrorCode)>(
      std::move(start), asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> SystemClock::sleep_until(time_point deadline) { return wait_real(deadline); }

ScaledClock::ScaledClock(double factor)
    : factor_(factor > 0 ? factor : 1.0), origin_(std::chrono::steady_clock::now()) {}

Clock::time_point ScaledClock::now() const {
  auto real = std::chrono::steady_clock::now() - origin_;
  return origin_ + std::chrono::duration_cast<duration>(real * factor_);
}

asio::awaitable<void> ScaledClock::sleep_until(time_point deadline) {
  // Scaled time t corresponds to real time origin + (t - origin) / factor.
  auto real = origin_ + std::chrono::duration_cast<duration>((deadline - origin_) / factor_);
  return wait_real(real);
}

struct ManualClock::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  time_point now;
  detail::WaitQueue<time_point> sleepers;

  ~State() {
    for (auto& node : sleepers.take_all()) {
      detail::deliver(std::move(node->handler), asio::error::operation_aborted);
    }
  }
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {
  // Starts at the real monotonic time so that values compare sensibly with
  // instants taken before the clock was made.
  state_->now = std::chrono::steady_clock::now();
}

ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) {
  auto state = state_;
  co_await detail::async_wait_in(
      state, &State::mutex, &State::sleepers,
      [&state, deadline](auto&) {
        if (state->now >= deadline) return true;
        // Queued after this returns, still under the lock.
        state->changed.notify_all();
        return false;
      },
      deadline, asio::use_awaitable);
}

void ManualClock::advance(duration d) {
  std::vector<detail::WaitHandler> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now += d;
    // Collect due sleepers in deadline order, ties in queue order.
    std::vector<detail::WaitQueue<time_point>::NodePtr> ready;
    for (const auto& node : state_->sleepers.nodes()) {
      if (node->payload <= state_->now) ready.push_back(node);
    }
    std::stable_sort(ready.begin(), ready.end(),
                     [](const auto& a, const auto& b) { return a->payload < b->payload; });
    for (auto& node : ready) {
      state_->sleepers.unlink(node);
      due.push_back(std::move(node->handler));
    }
    state_->changed.notify_all();
  }
  for (auto& h : due) detail::deliver(std::move(h), {});
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

std::optional<Clock::time_point> ManualClock::next_deadline() const {
  std::lock_guard lock(state_->mutex);
  std::optional<time_point> earliest;
  for (const auto& node : state_->sleepers.nodes()) {
    if (!earliest || node->payload < *earliest) earliest = node->payload;
  }
  return earliest;
}

std::vector<Clock::time_point> ManualClock::deadlines() const {
  std::vector<time_point> out;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& node : state_->sleepers.nodes()) out.push_back(node->payload);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->sleepers.size() >= n; });
}

}  // namespace ostravane_runtime
