#pragma once
// Handles of spawned tasks. Releasing a handle leaves its task running;
// abort() cancels the task at its next suspension point: the pending
// operation fails with operation_aborted (every later co_await too) and the
// task's frames unwind, so every destructor of the cancelled work still
// runs. Operations that cannot be interrupted (a plain post, blocking work)
// finish first; the task stops at the suspension after them. (The
// cancellation rules every component follows: "Coroutine house rules" in
// core/runtime/README.md.)

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "ostravane_runtime/detail/wait_queue.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_runtime {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// Throws operation_aborted when the calling task has been cancelled, and
// returns otherwise. For code that saw an operation fail with
// operation_aborted, which can also mean that the operation was refused
// for another reason (a stream already shut down).
inline boost::asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

namespace detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename U>
struct IsResult<ostravane_types::Result<U>> : std::true_type {
  using Value = U;
};

// What awaiting a task gives: a task's own Result is passed through, any
// other value is wrapped; an aborted task gives the cancelled error and a
// task that ended with an exception the plain-message error.
template <typename T>
struct JoinResult {
  using type = ostravane_types::Result<T>;
};
template <typename U>
struct JoinResult<ostravane_types::Result<U>> {
  using type = ostravane_types::Result<U>;
};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct TaskState {
  explicit TaskState(Strand s) : strand(std::move(s)) {}
  ~TaskState() {
    for (auto& node : joiners.take_all()) {
      deliver(std::move(node->handler), boost::asio::error::operation_aborted);
    }
  }

  Strand strand;
  boost::asio::cancellation_signal signal;  // emitted on `strand` only
  std::atomic<bool> abort_requested{false};

  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<Stored<T>> value;
  std::optional<ostravane_types::CoreError> error;
  WaitQueue<std::monostate> joiners;

  void finish(std::optional<Stored<T>> v, std::optional<ostravane_types::CoreError> e) {
    std::lock_guard lock(mutex);
    value = std::move(v);
    error = std::move(e);
    done = true;
    for (auto& node : joiners.take_all()) deliver(std::move(node->handler), {});
    done_cv.notify_all();
  }

  typename JoinResult<T>::type take() {
    if (error) return std::unexpected(*error);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else if constexpr (IsResult<T>::value) {
      return std::move(*value);
    } else {
      return std::move(*value);
    }
  }
};

template <typename T>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> st,
                                      boost::asio::awaitable<T> work) {
  std::optional<ostravane_types::CoreError> error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      st->finish(std::monostate{}, std::nullopt);
    } else {
      T value = co_await std::move(work);
      st->finish(std::move(value), std::nullopt);
    }
    co_return;
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) {
      error = ostravane_types::CoreError::cancelled();
    } else {
      error = ostravane_types::CoreError::other(std::string("task failed: ") + e.what());
    }
  } catch (const std::exception& e) {
    error = ostravane_types::CoreError::other(std::string("task failed: ") + e.what());
  } catch (...) {
    error = ostravane_types::CoreError::other("task failed");
  }
  st->finish(std::nullopt, std::move(error));
}

}  // namespace detail

template <typename T>
class Task {
 public:
  using Output = typename detail::JoinResult<T>::type;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  bool valid() const { return state_ != nullptr; }

  // Asks the task to stop; it does at its next suspension point. Does not
  // wait. Aborting a finished task does nothing.
  void abort() const {
    if (!state_) return;
    state_->abort_requested = true;
    boost::asio::post(state_->strand,
                      [s = state_] { s->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Waits for the task from another task. Only one party should take the
  // result: a second join sees a moved-from value.
  boost::asio::awaitable<Output> join() const {
    auto state = state_;
    co_await detail::async_wait_in(
        state, &detail::TaskState<T>::mutex, &detail::TaskState<T>::joiners,
        [&state](auto&) { return state->done; }, std::monostate{}, boost::asio::use_awaitable);
    std::lock_guard lock(state->mutex);
    co_return state->take();
  }

  // Blocks a thread that is not one of the runtime's workers until the
  // task has ended.
  Output wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done; });
    return state_->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace ostravane_runtime
