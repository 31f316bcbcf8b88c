#pragma once
// Racing work against a time limit or a cancellation token. The loser is
// cancelled and has unwound before the race returns.

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/sync.hpp"

#include "ostravane_types/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace ostravane_runtime {

namespace detail {

template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> work) {
  // Kept as two statements: g++ 12 mishandles the awaitable temporary when
  // co_await sits inside a constructor call.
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
