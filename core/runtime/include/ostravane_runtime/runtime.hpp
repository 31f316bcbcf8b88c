#pragma once
// The task runtime: worker threads running tasks (Boost.Asio with C++20
// coroutines), a pool for blocking file and CPU work, and the clock every
// timer of the core runs on. One runtime serves the whole process
// (Runtime::process()); tests may build their own with a test clock.
//
// Each worker runs a context of its own, with its own reactor: a task
// stays on the worker it was spawned onto (tasks are spread over the
// workers in turn), and what its operations complete wakes no other
// thread. A worker busy with one task holds up the others on it, so
// long file and CPU work goes to the blocking pool (run_blocking).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/task.hpp"

namespace ostravane_runtime {

struct RuntimeOptions {
  std::size_t worker_threads = 4;
  // Every thread the runtime starts carries this name, pool threads too.
  std::string thread_name = "ostravane-core";
  // Blocking-pool threads are started on demand up to this many and end
  // after `blocking_keep_alive` without work.
  std::size_t max_blocking_threads = 64;
  std::chrono::milliseconds blocking_keep_alive{10'000};
  // The clock of every sleep and time limit; the real clock when empty.
  std::shared_ptr<Clock> clock;
};

class BlockingPool;

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the workers; tasks still suspended are destroyed unfinished.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process runtime: built on first use (once, even when several
  // threads ask at the same moment) and kept until the process exits.
  static Runtime& process();

  // The runtime whose worker is running the calling thread, or whose
  // context the thread entered; null elsewhere.
  static Runtime* current();

  // Makes this runtime current on the calling thread until the guard ends.
  class EnterGuard {
   public:
    explicit EnterGuard(Runtime& rt);
    ~EnterGuard();
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;

   private:
    Runtime* previous_;
  };
  EnterGuard enter() { return EnterGuard(*this); }

  // The calling worker's context; off this runtime's workers, the next
  // worker's in turn.
  boost::asio::io_context& context() { return worker_context(worker_index()); }
  boost::asio::io_context::executor_type executor() { return context().get_executor(); }
  Strand make_strand() { return boost::asio::make_strand(context()); }

  // The workers: how many, and each one's context.
  std::size_t workers() const { return workers_.size(); }
  boost::asio::io_context& worker_context(std::size_t index);
  // The calling thread's index among this runtime's workers; off them, the
  // next worker in turn.
  std::size_t worker_index();
  Clock& clock() { return *clock_; }
  const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }

  // Starts `work` as its own task (on its own strand, on the next worker in
  // turn) and returns its handle.
  template <typename T>
  Task<T> spawn(boost::asio::awaitable<T> work) {
    return spawn_on(next_worker(), std::move(work));
  }

  // As spawn, but on the calling thread's worker (off the workers, the next
  // in turn): for a task that mostly trades with the one that starts it, so
  // that neither has to wake another thread to resume the other.
  template <typename T>
  Task<T> spawn_here(boost::asio::awaitable<T> work) {
    return spawn_on(worker_index(), std::move(work));
  }

  // Runs `work` as a task and blocks the calling thread until it ends. For
  // threads that are not runtime workers (host threads, tests). Every task
  // a thread runs this way goes on one worker, the next in turn at its
  // first call: one such task follows the other, and on one worker the
  // next finds the connections and caches the last one left, where a new
  // worker each time would start cold, with its own connections.
  template <typename T>
  typename Task<T>::Output block_on(boost::asio::awaitable<T> work) {
    return spawn_on(blocking_caller_worker(), std::move(work)).wait();
  }

  // Runs `f` on the blocking pool and waits for it. The wait cannot be cut
  // short: a task cancelled meanwhile stops at its next suspension after
  // `f` has returned, so `f` may safely use the caller's locals.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f);

  // Sleeps on this runtime's clock.
  boost::asio::awaitable<void> sleep(Clock::duration d) { return clock_->sleep(d); }

  // Threads currently in the blocking pool, and the most it may start.
  std::size_t blocking_threads() const;
  // Pool threads that have ended and wait to be joined (by the next post,
  // the next thread to end or the pool's end): never more than one.
  std::size_t ended_blocking_threads() const;
  std::size_t max_blocking_threads() const { return options_.max_blocking_threads; }

 private:
  struct Worker;
  void post_blocking(std::function<void()> job);
  std::size_t next_worker();
  // The worker of the calling thread's block_on tasks.
  std::size_t blocking_caller_worker();

  template <typename T>
  Task<T> spawn_on(std::size_t worker, boost::asio::awaitable<T> work) {
    auto state =
        std::make_shared<detail::TaskState<T>>(boost::asio::make_strand(worker_context(worker)));
    // The task's cancellation state lives in the signal's storage, so the
    // state must outlive the whole spawned operation: the completion keeps
    // it and lets go of it only after the operation has unwound.
    boost::asio::co_spawn(
        state->strand, detail::run_task<T>(state, std::move(work)),
        boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
          boost::asio::post(state->strand, [keep = state] {});
        }));
    return Task<T>(std::move(state));
  }

  RuntimeOptions options_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
  std::unique_ptr<BlockingPool> pool_;
};

namespace detail {
template <typename R>
struct BlockingJob {
  std::mutex mutex;
  bool done = false;
  std::optional<Stored<R>> value;
  std::exception_ptr error;
  WaitQueue<std::monostate> waiters;
};
}  // namespace detail

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> Runtime::run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  using Job = detail::BlockingJob<R>;
  auto job = std::make_shared<Job>();
  post_blocking([job, &f] {
    std::optional<detail::Stored<R>> v;
    std::exception_ptr err;
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        v.emplace();
      } else {
        v.emplace(f());
      }
    } catch (...) {
      err = std::current_exception();
    }
    std::lock_guard lock(job->mutex);
    job->value = std::move(v);
    job->error = std::move(err);
    job->done = true;
    for (auto& n : job->waiters.take_all()) detail::deliver(std::move(n->handler), {});
  });
  // No cancellation slot: the wait always lasts until `f` has returned.
  co_await detail::async_wait_in(
      job, &Job::mutex, &Job::waiters, [&job](auto&) { return job->done; }, std::monostate{},
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
  std::unique_lock lock(job->mutex);
  // Taken out of the job, so the pool thread never shares the exception.
  if (auto error = std::exchange(job->error, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    R out = std::move(*job->value);
    lock.unlock();
    co_return out;
  }
}

}  // namespace ostravane_runtime
