#pragma once
// `work` on the runtime's blocking pool, for a job that gives a Result: a
// job that fails as such (it threw) gives the error Other "task failed: "
// and what it threw, while the calling task's own cancellation goes on up
// to it (house rule 3, README.md).
//
//   auto job = on_pool<Manifest>(rt, [path] { return cut(path); });
//   auto manifest = co_await std::move(job);

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_runtime {

// `rt` is awaited at once by its caller and outlives every task it runs
// (house rule 1's reference exception).
template <class T, class F>
boost::asio::awaitable<ostravane_types::Result<T>> on_pool(Runtime& rt, F work) {
  try {
    auto job = rt.run_blocking(std::move(work));
    ostravane_types::Result<T> r = co_await std::move(job);
    co_return r;
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    co_return std::unexpected(
        ostravane_types::CoreError::other(std::string("task failed: ") + e.what()));
  } catch (const std::exception& e) {
    co_return std::unexpected(
        ostravane_types::CoreError::other(std::string("task failed: ") + e.what()));
  }
}

}  // namespace ostravane_runtime
