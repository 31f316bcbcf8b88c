#pragma once
// Blocking work of the content path on the runtime's blocking pool: a job
// that fails as such (it threw) gives the plain-message error.

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_sync::detail {

template <class T, class F>
boost::asio::awaitable<ostravane_types::Result<T>> on_pool(ostravane_runtime::Runtime& rt, F work) {
  try {
    auto job = rt.run_blocking(std::move(work));
    ostravane_types::Result<T> r = co_await std::move(job);
    co_return r;
  } catch (const boost::system::system_error& e) {
    // The task's own cancellation goes on up to it.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    co_return std::unexpected(
        ostravane_types::CoreError::other(std::string("task failed: ") + e.what()));
  } catch (const std::exception& e) {
    co_return std::unexpected(
        ostravane_types::CoreError::other(std::string("task failed: ") + e.what()));
  }
}

}  // namespace ostravane_sync::detail
