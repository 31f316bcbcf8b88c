#pragma once
// The driver of the core's asynchronous operations.
//
// `coreCallAsync` starts an operation (its entry returns a future handle),
// polls the future until the core says it is ready, completes it, lifts the
// result and frees the future, once, on every path. It holds no thread
// while the operation runs: between polls the driver is a suspended
// coroutine, registered under an odd handle in the continuation map, and
// the core's wake-up (`futureContinuationCallback`, on a core thread) posts
// its resumption to the host's background pool; nothing of the driver runs
// on the core's thread.
//
//   CallResult<FfiSpace> s = co_await coreCallAsync(
//       [=] { return entries().fn_method_ostravanecore_...(core.cloneHandle(), ...); },
//       entries().ostravane_ffi_future_poll_bytebuffer,
//       entries().ostravane_ffi_future_complete_bytebuffer,
//       entries().ostravane_ffi_future_free_bytebuffer,
//       &Converter<FfiSpace>::lift, &Converter<FfiError>::lift);
//
// The awaiting coroutine may run on any Asio executor; it resumes on its own
// when the call ends. Cancelling it neither stops nor shortens the call, and
// the result still arrives: the operations that can stop early take an
// `FfiCancel`.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_bindings/handle_map.hpp"
#include "ostravane_ffi.h"

namespace ostravane_bindings {

// The host's shared background executor: a pool made on first use and
// kept until the process ends. Every driver runs there.
class HostExecutor {
 public:
  using executor_type = boost::asio::thread_pool::executor_type;
  static boost::asio::thread_pool& pool();
  static executor_type get() { return pool().get_executor(); }
};

// A suspended driver: resumed once, with the poll code.
using Continuation = std::move_only_function<void(std::int8_t)>;
// The process's map of suspended drivers, made on first use.
HandleMap<Continuation>& futureContinuationHandleMap();
// The core's wake-up: takes the continuation out of the map and posts its
// resumption. A handle the map does not hold (never registered, or used
// already) prints one line and resumes nothing.
void futureContinuationCallback(std::uint64_t handle, std::int8_t pollCode) noexcept;

namespace detail {
template <class T>
struct SpawnedSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct SpawnedSignature<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

// Runs `work` on `executor` to its end and hands its outcome (its value, or
// its exception rethrown) to the awaiting coroutine, which resumes on its
// own executor.
//
// The awaiting task's cancellation does not reach `work`: it marks only the
// awaiting task, which still gets the outcome. This is also why `work` is
// not awaited through `co_spawn(executor, work, use_awaitable)`: there a
// cancellation of the awaiting task posts to `executor` an emission on a
// signal that belongs to the awaiting frame, and when `work` ends and the
// awaiting frame goes before that post runs, the emission runs on freed
// memory. Here `work` is spawned with a completion that has no executor nor
// cancellation slot of its own, and the resumption is posted to the awaiting
// side's executor, whose work is kept counted until then.
template <class T, class Executor>
boost::asio::awaitable<T> runOn(Executor executor, boost::asio::awaitable<T> work) {
  auto initiate = [executor](auto handler, boost::asio::awaitable<T> spawned) {
    auto keep = boost::asio::make_work_guard(handler);
    auto resume = [keep = std::move(keep), handler = std::move(handler)](auto... outcome) mutable {
      boost::asio::post(keep.get_executor(),
                        [handler = std::move(handler), ... outcome = std::move(outcome)]() mutable {
                          std::move(handler)(std::move(outcome)...);
                        });
    };
    boost::asio::co_spawn(executor, std::move(spawned), std::move(resume));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     typename detail::SpawnedSignature<T>::type>(
      std::move(initiate), boost::asio::use_awaitable, std::move(work));
}

using PollEntry = void (*)(std::uint64_t, ContinuationCallback, std::uint64_t);
template <class Raw>
using CompleteEntry = Raw (*)(std::uint64_t, CallStatus*);
using FreeEntry = void (*)(std::uint64_t);

// A completion step: the call wrapper around `complete`, with the declared
// error lifted by `liftError`.
template <class Raw>
CallResult<Raw> futureComplete(CompleteEntry<Raw> complete, std::uint64_t future,
                               ErrorLifter liftError) {
  return coreCallWithError(liftError, [&](CallStatus* status) { return complete(future, status); });
}
inline CallResult<ByteBuffer> FutureCompleteByteBuffer(std::uint64_t future) {
  return futureComplete(entries().ostravane_ffi_future_complete_bytebuffer, future,
                        &Converter<FfiError>::lift);
}
inline CallResult<void> FutureCompleteVoid(std::uint64_t future) {
  return futureComplete(entries().ostravane_ffi_future_complete_void, future,
                        &Converter<FfiError>::lift);
}
inline CallResult<std::int8_t> FutureCompleteBool(std::uint64_t future) {
  return futureComplete(entries().ostravane_ffi_future_complete_i8, future,
                        &Converter<FfiError>::lift);
}
inline CallResult<std::uint32_t> FutureCompleteUInt32(std::uint64_t future) {
  return futureComplete(entries().ostravane_ffi_future_complete_u32, future,
                        &Converter<FfiError>::lift);
}
inline CallResult<std::uint64_t> FutureCompleteUInt64(std::uint64_t future) {
  return futureComplete(entries().ostravane_ffi_future_complete_u64, future,
                        &Converter<FfiError>::lift);
}

// Result lifters of the scalar kinds and of none.
inline std::expected<bool, InternalError> liftBool(std::int8_t v) { return v != 0; }
template <class T>
std::expected<T, InternalError> liftSame(T v) {
  return v;
}
inline std::expected<void, InternalError> liftNothing() { return {}; }

namespace detail {

// One poll: registers the continuation, then polls; suspends until the core
// wakes it, and gives the poll code.
boost::asio::awaitable<std::int8_t> poll_once(PollEntry poll, std::uint64_t future);

template <class Raw, class Lift>
struct Lifted {
  using type = typename std::invoke_result_t<Lift, Raw>::value_type;
};
template <class Lift>
struct Lifted<void, Lift> {
  using type = typename std::invoke_result_t<Lift>::value_type;
};

// The driver itself, on the background pool. Parameters by value: the frame
// outlives the caller's expression.
template <class Raw, class Start, class Lift>
boost::asio::awaitable<CallResult<typename Lifted<Raw, Lift>::type>> drive(
    Start start, PollEntry poll, CompleteEntry<Raw> complete, FreeEntry free, Lift lift,
    ErrorLifter liftError) {
  using T = typename Lifted<Raw, Lift>::type;
  ensure_interface_checked();
  const std::uint64_t future = start();
  for (;;) {
    const std::int8_t code = co_await poll_once(poll, future);
    if (code == FUTURE_POLL_READY) break;
  }
  CallResult<T> out;
  auto raw = futureComplete(complete, future, liftError);
  if (!raw) {
    out = std::unexpected(std::move(raw.error()));
  } else {
    std::expected<T, InternalError> value;
    if constexpr (std::is_void_v<Raw>) {
      value = lift();
    } else {
      value = lift(std::move(*raw));
    }
    if (value) {
      if constexpr (std::is_void_v<T>) {
        out = {};
      } else {
        out = std::move(*value);
      }
    } else {
      out = std::unexpected(CallError(std::move(value.error())));
    }
  }
  // Freed after complete and lift, whatever they gave.
  free(future);
  co_return out;
}

}  // namespace detail

// Runs one asynchronous operation: `start` calls its entry (with a cloned
// handle and the lowered arguments) and returns the future; `lift` turns the
// completed result into the host's value (`liftNothing` for the kind with
// none). The value, or the core's `FfiError`, or the interface's own error.
template <class Raw, class Start, class Lift>
boost::asio::awaitable<CallResult<typename detail::Lifted<Raw, Lift>::type>> coreCallAsync(
    Start start, PollEntry poll, CompleteEntry<Raw> complete, FreeEntry free, Lift lift,
    ErrorLifter liftError) {
  auto driven =
      detail::drive<Raw>(std::move(start), poll, complete, free, std::move(lift), liftError);
  // Run to its end whatever the awaiting task does, so that the future is
  // always completed and freed.
  auto out = co_await runOn(HostExecutor::get(), std::move(driven));
  co_return out;
}

}  // namespace ostravane_bindings
