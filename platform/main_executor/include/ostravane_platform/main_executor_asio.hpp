#pragma once
// An Asio executor over a MainExecutor, so that coroutines run on the main
// thread: co_spawn(MainAsioExecutor(main), coroutine(), detached). Every
// submission is a post (never run inline), in the executor's order. Timers
// created with it keep their services in the MainExecutor's context and
// complete on the main thread. The MainExecutor outlives its executors.

#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_platform {

class MainAsioExecutor {
 public:
  explicit MainAsioExecutor(MainExecutor& main) noexcept : main_(&main) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return main_->context();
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
    main_->post(MainExecutor::Task(std::forward<F>(f)));
  }

  MainExecutor& main() const noexcept { return *main_; }

  friend bool operator==(const MainAsioExecutor& a, const MainAsioExecutor& b) noexcept {
    return a.main_ == b.main_;
  }
  friend bool operator!=(const MainAsioExecutor& a, const MainAsioExecutor& b) noexcept {
    return a.main_ != b.main_;
  }

 private:
  MainExecutor* main_;
};

}  // namespace ostravane_platform
