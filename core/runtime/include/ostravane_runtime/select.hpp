#pragma once
// Racing work against a time limit, a cancellation token or other waits.
// The losers are cancelled and have unwound before the race returns.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_runtime {

namespace detail {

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

// Runs both; gives the first one's outcome: its value (index 0) or nothing
// when `other` ended first. Exceptions of the finisher are rethrown.
template <typename T>
boost::asio::awaitable<std::optional<T>> first_of(boost::asio::awaitable<T> work,
                                                  boost::asio::awaitable<void> other) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto [order, e0, r0, e1] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, as_optional(std::move(work)), asio::deferred),
          asio::co_spawn(ex, std::move(other), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (e0) std::rethrow_exception(e0);
    co_return std::move(r0);
  }
  if (e1) std::rethrow_exception(e1);
  co_return std::nullopt;
}

}  // namespace detail

// Runs every arm at once and waits for the first to finish; the others are
// cancelled and have unwound before it returns. Gives the outcome of every
// arm that finished, the winner's first: an arm can finish between the
// winner and its own cancellation, and what it took meanwhile (a value
// received from a channel, a change marked seen) must not be lost.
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
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::move(arm), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(1 + sizeof...(more));
  ops.push_back(asio::co_spawn(ex, std::move(arm), asio::deferred));
  (ops.push_back(asio::co_spawn(ex, std::move(more), asio::deferred)), ...);
  std::rotate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(first % ops.size()),
              ops.end());
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, errors, outcomes] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_await throw_if_cancelled();
  std::vector<Outcome> finished;
  for (std::size_t i : order) {
    if (errors[i]) {
      if (i == order.front()) std::rethrow_exception(errors[i]);
      continue;  // cancelled by the winner
    }
    finished.push_back(std::move(outcomes[i]));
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
