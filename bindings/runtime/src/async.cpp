#include "ostravane_bindings/async.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostravane_bindings {

boost::asio::thread_pool& HostExecutor::pool() {
  // Never destroyed: a core thread may still post a wake-up while the
  // process exits, which a stopped pool drops. Its threads are stopped and
  // joined at exit, so none is still running (or still starting) while the
  // process ends.
  static auto* pool = [] {
    auto* p = new boost::asio::thread_pool(4);
    std::atexit([] {
      HostExecutor::pool().stop();
      HostExecutor::pool().join();
    });
    return p;
  }();
  return *pool;
}

HandleMap<Continuation>& futureContinuationHandleMap() {
  static auto* map = new HandleMap<Continuation>();
  return *map;
}

void futureContinuationCallback(std::uint64_t handle, std::int8_t pollCode) noexcept {
  auto continuation = futureContinuationHandleMap().remove(handle);
  if (!continuation) {
    std::printf("futureContinuationCallback: invalid continuation handle %llu\n",
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
    return;
  }
  // The map's lock is released; the resumption itself is posted.
  (**continuation)(pollCode);
}

namespace detail {

boost::asio::awaitable<std::int8_t> poll_once(PollEntry poll, std::uint64_t future) {
  // Started after the driver has suspended, so the core may wake it from
  // inside poll, before poll returns.
  auto initiate = [poll, future](auto handler) {
    auto continuation =
        std::make_shared<Continuation>([handler = std::move(handler)](std::int8_t code) mutable {
          boost::asio::post(HostExecutor::get(), [handler = std::move(handler), code]() mutable {
            std::move(handler)(code);
          });
        });
    // Registered before the poll: the wake-up must find it.
    const std::uint64_t handle = futureContinuationHandleMap().insert(std::move(continuation));
    poll(future, &futureContinuationCallback, handle);
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::int8_t)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace detail
}  // namespace ostravane_bindings
