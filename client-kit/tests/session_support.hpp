#pragma once
// What the session's suites share: running a function on the main executor
// and an asynchronous operation to its end.

#include <functional>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_kit::testing {

// Runs `fn` on `main` and returns once it has run.
inline void on_main(ostravane_platform::MainExecutor& main, std::function<void()> fn) {
  std::promise<void> done;
  main.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// Runs `op` on `pool` and gives its outcome.
template <class T>
ostravane_bindings::CallResult<T> run(boost::asio::thread_pool& pool,
                                      ostravane_bindings::AsyncResult<T> op) {
  return boost::asio::co_spawn(pool, std::move(op), boost::asio::use_future).get();
}

}  // namespace ostravane_kit::testing
