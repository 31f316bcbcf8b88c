#pragma once
// A turn's worker thread. The roads that leave the main thread (the
// provider loops, the local runs, the dispatch's blocking calls) run on a
// thread of their own per turn, started by off_main from a main-thread
// coroutine; they block that thread only. Every event they produce reaches
// the turn's sink through deliver_on_main, which runs the sink on the main
// thread and holds the worker until it has returned, so that a turn's
// events are applied one at a time and in order.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/ask_records.hpp"

namespace ostravane_app {

// Whether the calling thread is the installed main executor's.
bool on_main_thread();

// Runs `work` on a thread of its own and completes, on the awaiting
// coroutine's executor, with what it returned. The thread is not joined: it
// ends when `work` returns, whether or not anyone still awaits it, so
// `work` owns (or shares) everything it uses.
namespace ask_worker_detail {

// Starts `work` on its own thread, which puts its result in `result` and
// then calls `done`.
template <class Work, class T>
void start(Work work, std::shared_ptr<std::optional<T>> result, std::function<void()> done) {
  std::thread([work = std::move(work), result = std::move(result),
               done = std::move(done)]() mutable {
    result->emplace(work());
    done();
  }).detach();
}

template <class T>
boost::asio::awaitable<T> take(std::shared_ptr<std::optional<T>> result,
                               std::function<void(std::function<void()>)> begin) {
  co_await until_called(std::move(begin));
  co_return std::move(**result);
}

}  // namespace ask_worker_detail

template <class Work>
requires(!std::is_void_v<std::invoke_result_t<Work&>>)
    boost::asio::awaitable<std::invoke_result_t<Work&>> off_main(Work work) {
  using T = std::invoke_result_t<Work&>;
  auto result = std::make_shared<std::optional<T>>();
  return ask_worker_detail::take<T>(
      result, [work = std::make_shared<Work>(std::move(work)), result](std::function<void()> done) {
        ask_worker_detail::start([work] { return (*work)(); }, result, std::move(done));
      });
}

template <class Work>
requires std::is_void_v<std::invoke_result_t<Work&>> boost::asio::awaitable<void> off_main(
    Work work) {
  return until_called([work = std::make_shared<Work>(std::move(work))](std::function<void()> done) {
    std::thread([work, done = std::move(done)] {
      (*work)();
      done();
    }).detach();
  });
}

}  // namespace ostravane_app

namespace ostravane_app::AskEngine {

// Posts the sink's call with `event` to the main executor and blocks the
// calling worker until that call has returned: true. A post the executor
// drops (it has stopped, as when the application quits) releases the
// worker as a dropped event: false. Never on the main thread.
bool deliver_on_main(const AskEvent& event, const AskSink& sink);

}  // namespace ostravane_app::AskEngine
