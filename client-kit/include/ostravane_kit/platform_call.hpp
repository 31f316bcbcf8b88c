#pragma once
// One call of a platform interface that answers through a completion, as an
// awaitable.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostravane_kit {

// `start(completion)` makes the call; its completion, on whatever thread the
// platform calls it, resumes the awaiting coroutine on its own executor (kept
// busy meanwhile). A second call of the completion is ignored.
template <class T, class Start>
boost::asio::awaitable<T> platform_call(Start start) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto called = std::make_shared<std::atomic<bool>>(false);
        start([held, called, executor](T result) {
          if (called->exchange(true)) return;
          // The handler leaves `held` now: a resumption the executor drops
          // frees the coroutine at once, not when the platform lets go of
          // this completion.
          Handler h = std::move(**held);
          held->reset();
          asio::post(executor, [h = std::move(h), result = std::move(result)]() mutable {
            std::move(h)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace ostravane_kit
