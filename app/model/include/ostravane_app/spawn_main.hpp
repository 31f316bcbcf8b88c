#pragma once
// A main-thread task: a coroutine on the process's MainExecutor, which in
// the application is the Qt event loop and the bindings' host executor too,
// so that what the task awaits (the core's calls, a scheduler's sleep)
// resumes it on the main thread. A timer, a network watch or a hot key
// never touches the model itself: it spawns such a task.
//
// A task that works on an object is spawned for it (spawn_for): it lives
// no longer than its owner. Each of its turns (its first statement, and
// every resumption after a co_await, whichever thread completed what it
// awaited) is checked on the main thread first; once the owner is destroyed
// the turn is dropped and the coroutine frame destroyed there, unrun. So
// the body never checks the owner's life after a co_await by hand. Turns
// posted after the executor has ended are dropped too (the frame is then
// destroyed on the posting thread).

#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

// Starts `task` on `main` (the installed main executor when not given); it
// runs from its first statement at the executor's next turn. What it throws
// is logged under `name`, never rethrown.
void spawn_main(boost::asio::awaitable<void> task, std::string_view name = "task");
void spawn_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<void> task,
                std::string_view name = "task");

// As spawn_main, for `owner` (a QObject of the main thread; call on it):
// no turn of `task` runs once `owner` is destroyed.
void spawn_for(QObject* owner, boost::asio::awaitable<void> task, std::string_view name = "task");
void spawn_for(QObject* owner, ostravane_platform::MainExecutor& main,
               boost::asio::awaitable<void> task, std::string_view name = "task");

// The Asio executor of an owned task: the main executor's gate, and the
// owner, read on the main thread only (so that a copy made on any thread
// never races the owner's destruction).
class OwnedMainExecutor {
 public:
  OwnedMainExecutor(ostravane_platform::MainExecutor& main, QObject* owner)
      : gate_(main.gate()), owner_(std::make_shared<const QPointer<QObject>>(owner)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return gate_->context();
  }
  static constexpr boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  OwnedMainExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return *this;
  }

  template <typename F>
  void execute(F&& f) const {
    gate_->post([owner = owner_, f = std::forward<F>(f)]() mutable {
      // Owner gone: `f` (the coroutine's resumption) is destroyed with this
      // task, here on the main thread, without running.
      if (!*owner) return;
      std::move(f)();
    });
  }

  friend bool operator==(const OwnedMainExecutor& a, const OwnedMainExecutor& b) noexcept {
    return a.gate_ == b.gate_ && a.owner_ == b.owner_;
  }
  friend bool operator!=(const OwnedMainExecutor& a, const OwnedMainExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  std::shared_ptr<ostravane_platform::MainExecutor::Gate> gate_;
  std::shared_ptr<const QPointer<QObject>> owner_;
};

}  // namespace ostravane_app
