#pragma once
// An Asio executor over a MainExecutor, so that coroutines run on the main
// thread: co_spawn(MainAsioExecutor(main), coroutine(), detached). Every
// submission is a post (never run inline), in the executor's order. Timers
// created with it keep their services in the MainExecutor's context and
// complete on the main thread; they must not outlive it. A submission after
// the MainExecutor has ended (destroyed) is dropped: a coroutine that
// resumes then is destroyed unrun.

#include <memory>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_platform {

class MainAsioExecutor {
 public:
  explicit MainAsioExecutor(MainExecutor& main) noexcept : gate_(main.gate()) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return gate_->context();
  }
  static constexpr boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  MainAsioExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return *this;
  }

  template <typename F>
  void execute(F&& f) const {
    gate_->post(MainExecutor::Task(std::forward<F>(f)));
  }

  friend bool operator==(const MainAsioExecutor& a, const MainAsioExecutor& b) noexcept {
    return a.gate_ == b.gate_;
  }
  friend bool operator!=(const MainAsioExecutor& a, const MainAsioExecutor& b) noexcept {
    return a.gate_ != b.gate_;
  }

 private:
  std::shared_ptr<MainExecutor::Gate> gate_;
};

}  // namespace ostravane_platform
