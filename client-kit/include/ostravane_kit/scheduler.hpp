#pragma once
// Work for later on the main thread: the application's main queue, or a
// manual clock that tests move on. Every call belongs to the scheduler's
// thread (the main thread in the application, the test's own thread with
// the manual scheduler); callbacks run there too.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostravane_kit {

// A scheduled piece of work. cancel() keeps it from running (again); a
// default-made or copied-from handle cancels the same work or nothing.
class Timer {
 public:
  Timer() = default;
  void cancel() {
    if (!state_ || state_->cancelled) return;
    state_->cancelled = true;
    if (state_->on_cancel) std::exchange(state_->on_cancel, {})();
  }
  bool cancelled() const { return state_ && state_->cancelled; }

  struct State {
    bool cancelled = false;
    std::function<void()> on_cancel;  // lets the implementation drop its timer at once
  };
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Monotonic time since the scheduler's own origin.
  virtual std::chrono::milliseconds now() const = 0;
  // Runs `work` once, `delay` from now.
  virtual Timer after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs `work` every `period` (at least 1 ms) until cancelled.
  virtual Timer every(std::chrono::milliseconds period, std::function<void()> work) = 0;
  // Runs `work` as soon as the thread is free of what it is doing now.
  virtual void post(std::function<void()> work) = 0;

  // Resumes the awaiting coroutine on its own executor `delay` from now.
  // A cancelled wait (the coroutine's cancellation slot) throws
  // system_error(operation_aborted).
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
        [this, delay](auto handler) { start_sleep(delay, std::move(handler)); },
        boost::asio::use_awaitable);
  }

 private:
  template <typename Handler>
  void start_sleep(std::chrono::milliseconds delay, Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    struct Pending {
      Handler handler;
      decltype(boost::asio::make_work_guard(executor)) work;
      decltype(slot) cancel_slot;
      bool done = false;
    };
    auto pending = std::make_shared<Pending>(
        Pending{std::move(handler), boost::asio::make_work_guard(executor), slot});
    // The handler goes back to the coroutine's executor, whichever thread
    // fires the timer.
    auto finish = [pending](boost::system::error_code ec) {
      if (pending->done) return;
      pending->done = true;
      auto ex = pending->work.get_executor();
      boost::asio::post(ex, [pending, ec]() mutable {
        if (pending->cancel_slot.is_connected()) pending->cancel_slot.clear();
        pending->work.reset();
        std::move(pending->handler)(ec);
      });
    };
    Timer timer = after(delay, [finish] { finish({}); });
    if (slot.is_connected()) {
      slot.assign([timer, finish](boost::asio::cancellation_type) mutable {
        timer.cancel();
        finish(boost::asio::error::operation_aborted);
      });
    }
  }
};

// The main thread's event loop (Qt timers on the application object).
class MainQueueScheduler final : public Scheduler {
 public:
  std::chrono::milliseconds now() const override;
  Timer after(std::chrono::milliseconds delay, std::function<void()> work) override;
  Timer every(std::chrono::milliseconds period, std::function<void()> work) override;
  void post(std::function<void()> work) override;
};

// Time that moves only when told. advance(d) runs the timers that come due
// within d in the order they come due (work of one moment in the order it
// was scheduled), each at its own moment, then the posted work, including
// what that work posts; timers that become due meanwhile run before the
// next round of posts.
class ManualScheduler final : public Scheduler {
 public:
  std::chrono::milliseconds now() const override { return now_; }

  Timer after(std::chrono::milliseconds delay, std::function<void()> work) override {
    return add(delay, std::chrono::milliseconds::zero(), std::move(work));
  }
  Timer every(std::chrono::milliseconds period, std::function<void()> work) override {
    period = std::max(period, std::chrono::milliseconds(1));
    return add(period, period, std::move(work));
  }
  void post(std::function<void()> work) override { posts_.push_back(std::move(work)); }

  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + std::max(by, std::chrono::milliseconds::zero());
    for (;;) {
      if (!queue_.empty() && queue_.begin()->first.first <= until) {
        auto node = queue_.extract(queue_.begin());
        Entry& entry = node.mapped();
        if (entry.state->cancelled) continue;
        now_ = node.key().first;
        if (entry.period.count() > 0) {
          // Rescheduled first, so that the work may cancel itself.
          queue_.emplace(std::pair{now_ + entry.period, next_++}, entry);
        }
        entry.work();
        continue;
      }
      if (posts_.empty()) break;
      auto round = std::exchange(posts_, {});
      for (auto& work : round) work();
    }
    now_ = until;
  }
  // Runs what is due now and every post.
  void drain() { advance(std::chrono::milliseconds::zero()); }

  // Timers still to fire (cancelled ones no longer count).
  std::size_t pending() const {
    std::size_t n = 0;
    for (const auto& [key, entry] : queue_) n += entry.state->cancelled ? 0 : 1;
    return n;
  }

 private:
  struct Entry {
    std::shared_ptr<Timer::State> state;
    std::chrono::milliseconds period;
    std::function<void()> work;
  };

  Timer add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
            std::function<void()> work) {
    auto state = std::make_shared<Timer::State>();
    delay = std::max(delay, std::chrono::milliseconds::zero());
    queue_.emplace(std::pair{now_ + delay, next_++}, Entry{state, period, std::move(work)});
    return Timer(state);
  }

  std::chrono::milliseconds now_{0};
  unsigned long long next_ = 0;
  std::map<std::pair<std::chrono::milliseconds, unsigned long long>, Entry> queue_;
  std::vector<std::function<void()>> posts_;
};

}  // namespace ostravane_kit
