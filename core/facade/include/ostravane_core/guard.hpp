#pragma once
// The cancel guard of the operations that take an FfiCancel: the body
// races the handle's token. Kept apart from frame.hpp, which every
// operation includes, for the cost of the race's templates.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_core/cancel.hpp"
#include "ostravane_core/frame.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_runtime/sync.hpp"

namespace ostravane_core {

// The message of a call ended by its cancel handle.
inline constexpr std::string_view kCancelled = "cancelled";

namespace detail {

// 0 or 1, each with probability one half: which arm of the cancel guard
// starts first.
std::size_t coin();

template <class T>
boost::asio::awaitable<Outcome<T>> cancelled_arm(ostravane_runtime::CancellationToken token) {
  co_await token.cancelled();
  Outcome<T> out = std::unexpected(
      ostravane_ffi::FfiError(ostravane_ffi::FfiError::Case::Other, std::string(kCancelled)));
  co_return out;
}

// The cancel guard: the body raced against the token, the order drawn at
// random. Whichever ends first gives the result; the other is cancelled and
// has unwound before this returns. Work the body handed to the blocking
// pool finishes first (it cannot be cut short); work it handed to other
// tasks goes on. A token cancelled before the start ends the call at once,
// the body never started.
template <class T>
boost::asio::awaitable<Outcome<T>> guarded(ostravane_runtime::CancellationToken token,
                                           boost::asio::awaitable<Outcome<T>> body) {
  if (token.is_cancelled()) {
    Outcome<T> out = std::unexpected(
        ostravane_ffi::FfiError(ostravane_ffi::FfiError::Case::Other, std::string(kCancelled)));
    co_return out;
  }
  auto wait = cancelled_arm<T>(std::move(token));
  const std::size_t first = coin();
  auto finished =
      co_await ostravane_runtime::select<Outcome<T>>(first, std::move(body), std::move(wait));
  Outcome<T> out = std::move(finished.front());
  co_return out;
}

}  // namespace detail

// spawn_call for the operations that take a cancel handle: with one, the
// body runs inside the cancel guard over the handle's own token; without
// one it cannot be stopped.
template <class T>
Call<T> spawn_guarded(ostravane_runtime::Runtime& rt, boost::asio::awaitable<Outcome<T>> body,
                      const std::shared_ptr<FfiCancel>& cancel) {
  if (!cancel) return spawn_call<T>(rt, std::move(body));
  return spawn_call<T>(rt, detail::guarded<T>(cancel->token(), std::move(body)));
}

}  // namespace ostravane_core
