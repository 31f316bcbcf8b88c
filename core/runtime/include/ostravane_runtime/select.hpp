#pragma once
// Racing work against a time limit, a cancellation token or other waits.
// The losers are cancelled and have unwound before the race returns; one
// waiting in a primitive of the runtime or on its clock is let go of
// without being resumed (detail::kDropLoser), so that losing a race costs
// no exception.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_runtime {

namespace detail {

// One race: its arms, each spawned as a task of its own on the caller's
// executor, and what became of them. An arm is settled when it has finished
// (a value or an exception) or has been let go of unresumed (its frames
// destroyed); the race's waiter is resumed once every arm is settled.
template <typename Outcome>
struct Race : std::enable_shared_from_this<Race<Outcome>> {
  explicit Race(std::size_t n)
      : signals(new boost::asio::cancellation_signal[n]),
        outcomes(n),
        errors(n),
        settled(n, false),
        open(n) {}

  std::mutex mutex;
  std::unique_ptr<boost::asio::cancellation_signal[]> signals;
  std::vector<std::optional<Outcome>> outcomes;
  std::vector<std::exception_ptr> errors;
  std::vector<bool> settled;
  // Arms that finished, in the order they did; the first is the winner.
  std::vector<std::size_t> order;
  std::size_t open;
  // The caller's cancellation came with kDropLoser: the race is itself a
  // loser, let go of once its arms are settled.
  bool dropped = false;
  WaitHandler waiter;

  // The arms still running, under the lock.
  std::vector<std::size_t> running() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < settled.size(); ++i)
      if (!settled[i]) out.push_back(i);
    return out;
  }

  void finished(std::size_t i, std::exception_ptr e, Outcome value) {
    std::vector<std::size_t> losers;
    WaitHandler resume;
    {
      std::lock_guard lock(mutex);
      if (e) {
        errors[i] = std::move(e);
      } else {
        outcomes[i].emplace(std::move(value));
      }
      order.push_back(i);
      if (order.size() == 1) losers = running_except(i);
      settle(i, resume);
    }
    // Emitted on the arms' executor (this handler runs there); each loser's
    // wait reacts at once, so nothing is held across it.
    for (std::size_t j : losers)
      signals[j].emit(boost::asio::cancellation_type::terminal | kDropLoser);
    std::move(resume).complete_as_continuation({});
  }

  // An arm's frames were destroyed without its completion: a loser let go
  // of, or (no arm finished at all) a task the runtime let go of as it shut
  // down.
  void let_go(std::size_t i) {
    WaitHandler resume;
    bool won = false;
    {
      std::lock_guard lock(mutex);
      settle(i, resume);
      won = !order.empty();
    }
    if (won) {
      std::move(resume).complete_as_continuation({});
    } else {
      std::move(resume).complete(boost::asio::error::operation_aborted);
    }
  }

  void wait(WaitHandler h) {
    WaitHandler resume;
    {
      std::lock_guard lock(mutex);
      if (open > 0) {
        waiter.swap(h);
        auto slot = waiter.cancellation_slot();
        if (slot.is_connected()) {
          slot.assign([weak = this->weak_from_this()](boost::asio::cancellation_type type) {
            if (auto self = weak.lock()) self->cancel(type);
          });
        }
        return;
      }
      resume.swap(h);
    }
    std::move(resume).complete({});
  }

  // The caller is cancelled: so is every arm still running.
  void cancel(boost::asio::cancellation_type type) {
    std::vector<std::size_t> arms;
    {
      std::lock_guard lock(mutex);
      if (drops_loser(type)) dropped = true;
      arms = running();
    }
    for (std::size_t j : arms) signals[j].emit(type);
  }

 private:
  std::vector<std::size_t> running_except(std::size_t i) const {
    auto out = running();
    std::erase(out, i);
    return out;
  }

  // Under the lock. Hands out the waiter once the last arm is settled; a
  // race that lost itself destroys it here instead (its frames go through
  // their executor).
  void settle(std::size_t i, WaitHandler& resume) {
    if (settled[i]) return;
    settled[i] = true;
    if (--open > 0 || !waiter) return;
    if (dropped) {
      WaitHandler gone;
      gone.swap(waiter);
      return;
    }
    resume.swap(waiter);
  }
};

// An arm's completion: it settles its arm when called, or when destroyed
// uncalled (the arm was let go of).
template <typename Outcome>
class ArmDone {
 public:
  ArmDone(std::shared_ptr<Race<Outcome>> race, std::size_t index)
      : race_(std::move(race)), index_(index) {}
  ArmDone(ArmDone&& o) noexcept : race_(std::move(o.race_)), index_(o.index_) {}
  ArmDone& operator=(ArmDone&&) = delete;
  ~ArmDone() {
    if (race_) race_->let_go(index_);
  }
  void operator()(std::exception_ptr e, Outcome value) {
    auto race = std::move(race_);
    race->finished(index_, std::move(e), std::move(value));
  }

 private:
  std::shared_ptr<Race<Outcome>> race_;
  std::size_t index_;
};

// An arm as spawned by a race: every kind of cancellation reaches its
// waits, kDropLoser too (a task's own state lets only the terminal kind
// through).
template <typename Outcome>
boost::asio::awaitable<Outcome> race_arm(boost::asio::awaitable<Outcome> arm) {
  co_await boost::asio::this_coro::reset_cancellation_state(
      [](boost::asio::cancellation_type type) { return type; });
  Outcome out = co_await std::move(arm);
  co_return out;
}

// Starts every arm, in order, and waits until each has finished or been let
// go of: the first to finish wins and the others are cancelled as losers.
// A cancelled caller cancels every arm the same way. The arms start only
// once the caller waits, so a caller already cancelled starts none.
template <typename Outcome>
boost::asio::awaitable<std::shared_ptr<Race<Outcome>>> race(
    std::vector<boost::asio::awaitable<Outcome>> arms) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<Race<Outcome>>(arms.size());
  // Named first (house rule 2, core/runtime/README.md).
  auto start = [&arms, &state, ex](auto handler) {
    for (std::size_t i = 0; i < arms.size(); ++i) {
      asio::co_spawn(
          ex, race_arm(std::move(arms[i])),
          asio::bind_cancellation_slot(state->signals[i].slot(), ArmDone<Outcome>(state, i)));
    }
    state->wait(WaitHandler(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ErrorCode)>(
      std::move(start), asio::use_awaitable);
  co_return state;
}

template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> work) {
  // Kept as two statements: g++ 12 mishandles the awaitable temporary when
  // co_await sits inside a constructor call (house rule 2,
  // core/runtime/README.md).
  T value = co_await std::move(work);
  // The optional is made in the frame's result from the value itself: a
  // temporary optional moved into it draws a false "may be used
  // uninitialized" from g++ 12 in optimised builds.
  co_return std::move(value);
}

template <typename T>
boost::asio::awaitable<std::optional<T>> none_after(boost::asio::awaitable<void> other) {
  co_await std::move(other);
  co_return std::nullopt;
}

// Runs both; gives the first one's outcome: its value (index 0) or nothing
// when `other` ended first. Exceptions of the finisher are rethrown.
template <typename T>
boost::asio::awaitable<std::optional<T>> first_of(boost::asio::awaitable<T> work,
                                                  boost::asio::awaitable<void> other) {
  std::vector<boost::asio::awaitable<std::optional<T>>> arms;
  arms.reserve(2);
  arms.push_back(as_optional(std::move(work)));
  arms.push_back(none_after<T>(std::move(other)));
  auto done = co_await race(std::move(arms));
  const std::size_t first = done->order.front();
  if (done->errors[first]) std::rethrow_exception(done->errors[first]);
  std::optional<T> out = std::move(*done->outcomes[first]);
  co_return out;
}

}  // namespace detail

// Runs every arm at once and waits for the first to finish; the others are
// cancelled and have unwound before it returns. Gives the outcome of every
// arm that finished, the winner's first: an arm can finish between the
// winner and its own cancellation, and what it took meanwhile (a value
// received from a channel, a change marked seen) must not be lost.
//
// A loser that waits in one of the runtime's primitives (a channel, watch,
// semaphore, mutex, token, task join) or on its clock is let go of without
// being resumed: its frames are destroyed, so their destructors run but no
// exception passes through them and no catch block sees the cancellation;
// it has not finished. A loser waiting on anything else (a socket, a
// nested race of Asio's own) is resumed with operation_aborted as before.
//
// `Outcome` is meant to be a std::variant of one small type per kind of
// event, so that the caller tells outcomes apart by type:
//
//   struct PingDue {};
//   struct FrameIn { std::optional<Frame> frame; };
//   using Wake = std::variant<PingDue, FrameIn>;
//   for (Wake& w : co_await select<Wake>(n, ping_due(...), frame_in(...)))
//     std::visit(overloaded{...}, w);
//
// The arms start in the order given, from the one at `first` (modulo their
// count) on; of arms ready at once the first started wins, so a caller that
// varies `first` lets no arm starve the others. An arm that ends with an
// exception counts only as the winner, whose exception is rethrown; a
// cancelled caller gets operation_aborted.
template <typename Outcome, typename... More>
requires(std::same_as<More, boost::asio::awaitable<Outcome>>&&...)
    boost::asio::awaitable<std::vector<Outcome>> select(std::size_t first,
                                                        boost::asio::awaitable<Outcome> arm,
                                                        More... more) {
  std::vector<boost::asio::awaitable<Outcome>> arms;
  arms.reserve(1 + sizeof...(more));
  arms.push_back(std::move(arm));
  (arms.push_back(std::move(more)), ...);
  std::rotate(arms.begin(), arms.begin() + static_cast<std::ptrdiff_t>(first % arms.size()),
              arms.end());
  auto done = co_await detail::race(std::move(arms));
  co_await throw_if_cancelled();
  std::vector<Outcome> finished;
  for (std::size_t i : done->order) {
    if (done->errors[i]) {
      if (i == done->order.front()) std::rethrow_exception(done->errors[i]);
      continue;  // cancelled by the winner
    }
    finished.push_back(std::move(*done->outcomes[i]));
  }
  co_return finished;
}

// The work's value, or nothing when `limit` passed on `clock` first (the
// work is then cancelled).
template <typename T>
boost::asio::awaitable<std::optional<T>> timeout(Clock& clock, Clock::duration limit,
                                                 boost::asio::awaitable<T> work) {
  return detail::first_of(std::move(work), clock.sleep(limit));
}

// The work's result, or the cancelled error when `token` fires first (the
// work is then cancelled).
template <typename T>
boost::asio::awaitable<ostravane_types::Result<T>> with_cancel(
    CancellationToken token, boost::asio::awaitable<ostravane_types::Result<T>> work) {
  auto r = co_await detail::first_of(std::move(work), token.cancelled());
  if (!r) co_return std::unexpected(ostravane_types::CoreError::cancelled());
  co_return std::move(*r);
}

}  // namespace ostravane_runtime
