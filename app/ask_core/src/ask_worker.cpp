#include "ostravane_app/ask_worker.hpp"

#include <cassert>
#include <condition_variable>
#include <mutex>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

bool on_main_thread() { return ostravane_platform::MainExecutor::main()->is_current(); }

namespace {

// Where a worker waits for its event: settled once, by the call that ran or
// by the task's end unrun.
struct Delivery {
  std::mutex mu;
  std::condition_variable settled_cv;
  std::optional<bool> ran;

  void settle(bool value) {
    {
      std::lock_guard lock(mu);
      if (ran) return;
      ran = value;
    }
    settled_cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mu);
    settled_cv.wait(lock, [&] { return ran.has_value(); });
    return *ran;
  }
};

// Settles its delivery as dropped when the task ends without having run
// (destroyed unrun, or the sink threw).
struct Release {
  std::shared_ptr<Delivery> delivery;
  ~Release() { delivery->settle(false); }
};

}  // namespace

bool AskEngine::deliver_on_main(const AskEvent& event, const AskSink& sink) {
  const auto main = ostravane_platform::MainExecutor::main();
  // On the main thread the post would wait for itself: a fault of the
  // caller, which in a release build still gets its event applied.
  assert(!main->is_current());
  if (main->is_current()) {
    if (sink) sink(event);
    return true;
  }
  auto delivery = std::make_shared<Delivery>();
  // The worker waits below until the task has run or is gone, so the
  // references stay valid while the task can use them.
  main->post([release = std::make_unique<Release>(delivery), &event, &sink] {
    if (sink) sink(event);
    release->delivery->settle(true);
  });
  return delivery->wait();
}

}  // namespace ostravane_app
