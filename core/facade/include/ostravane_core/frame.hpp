#pragma once
// The frame every asynchronous operation of the core object runs in.
//
// An operation's body is a coroutine that owns its arguments and one shared
// reference into the core (a copy of the API client, or a shared reference
// to the engine, never the core object) and gives the operation's record or
// an FfiError. The operation spawns it as a task of its own on the runtime
// and hands the caller a Call:
//
//   Call<bool> call = core->ensure_item(space_id, node_id);
//   auto known = call.wait();                // a host thread blocks
//   auto known = co_await call.join();       // a task awaits
//
// Dropping the Call never stops the task: the body runs to its end and its
// result is dropped. The only way to stop an operation early is an
// FfiCancel, for the operations that take one (spawn_guarded, guard.hpp).
//
// An exception that escapes a body (a host callback's CallbackFault, say)
// ends the call with Other "task failed: task {n} panicked with message
// {text quoted}"; a task the runtime cancels (a runtime shutting down) with
// Other "task failed: task {n} was cancelled".

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_core/parse.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_core {

namespace detail {

// The next task number (1 for the first call of the process).
std::uint64_t next_task_number();

// "task failed: task {n} panicked with message {quoted}", or without a
// message "task failed: task {n} panicked".
ostravane_ffi::FfiError panicked(std::uint64_t task, std::exception_ptr failure);
// "task failed: task {n} was cancelled".
ostravane_ffi::FfiError task_cancelled(std::uint64_t task);
// A failure the runtime reports for the task other than its cancellation.
ostravane_ffi::FfiError task_failed(std::uint64_t task, const ostravane_types::CoreError& error);

// The body inside the task: exceptions turned into the task-failed error.
// A task cancelled by the runtime is let through, so that its join tells.
template <class T>
boost::asio::awaitable<Outcome<T>> framed(std::uint64_t task,
                                          boost::asio::awaitable<Outcome<T>> body) {
  std::exception_ptr failure;
  try {
    Outcome<T> out = co_await std::move(body);
    // A body that reported the runtime's cancellation as its own error.
    co_await ostravane_runtime::throw_if_cancelled();
    co_return out;
  } catch (...) {
    failure = std::current_exception();
  }
  // Throws operation_aborted when the runtime cancelled the task.
  co_await ostravane_runtime::throw_if_cancelled();
  Outcome<T> out = std::unexpected(panicked(task, failure));
  co_return out;
}

}  // namespace detail

// The caller's handle of one operation.
template <class T>
class Call {
 public:
  Call(ostravane_runtime::Task<Outcome<T>> task, std::uint64_t number)
      : task_(std::move(task)), number_(number) {}

  // Waits for the operation from another task.
  boost::asio::awaitable<Outcome<T>> join() const { return join_task(task_, number_); }
  // Blocks a thread that is not one of the runtime's workers (a host
  // thread) until the operation has ended.
  Outcome<T> wait() const { return settle(task_.wait(), number_); }
  bool is_finished() const { return task_.is_finished(); }
  // The task's number, as a task-failed text shows it.
  std::uint64_t number() const { return number_; }

 private:
  static Outcome<T> settle(ostravane_types::Result<Outcome<T>> joined, std::uint64_t number) {
    if (joined) return std::move(*joined);
    if (joined.error().kind() == ostravane_types::CoreError::Kind::Cancelled) {
      return std::unexpected(detail::task_cancelled(number));
    }
    return std::unexpected(detail::task_failed(number, joined.error()));
  }
  static boost::asio::awaitable<Outcome<T>> join_task(ostravane_runtime::Task<Outcome<T>> task,
                                                      std::uint64_t number) {
    auto joined = co_await task.join();
    Outcome<T> out = settle(std::move(joined), number);
    co_return out;
  }

  ostravane_runtime::Task<Outcome<T>> task_;
  std::uint64_t number_;
};

// Spawns `body` as its own task on `rt`.
template <class T>
Call<T> spawn_call(ostravane_runtime::Runtime& rt, boost::asio::awaitable<Outcome<T>> body) {
  const std::uint64_t number = detail::next_task_number();
  auto task = rt.spawn(detail::framed<T>(number, std::move(body)));
  return Call<T>(std::move(task), number);
}

// The error of a core failure, as every body reports it; it converts to
// any Outcome.
inline std::unexpected<ostravane_ffi::FfiError> failed(const ostravane_types::CoreError& error) {
  return std::unexpected(ostravane_ffi::FfiError::from(error));
}

}  // namespace ostravane_core
