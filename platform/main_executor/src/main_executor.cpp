#include "ostravane_platform/main_executor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ostravane_platform/log.hpp"

namespace ostravane_platform {

namespace {

std::mutex& installed_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<MainExecutor>& installed() {
  static std::shared_ptr<MainExecutor> executor;
  return executor;
}

}  // namespace

// The executor a gate passes posts to, and how many posts are passing.
struct MainExecutor::Gate::State {
  std::mutex lock;
  std::condition_variable passed;
  MainExecutor* main = nullptr;
  int passing = 0;
};

namespace {

// The gates the calling thread is passing a post through (a task dropped
// inside a post may post again, and may even end the executor).
thread_local std::vector<const void*> passing_here;

}  // namespace

MainExecutor::Gate::Gate(boost::asio::execution_context& context)
    : state_(std::make_shared<State>()), context_(&context) {}

void MainExecutor::Gate::post(Task task) {
  MainExecutor* main = nullptr;
  {
    std::lock_guard guard(state_->lock);
    if (state_->main == nullptr) return;  // ended: the task goes unrun
    main = state_->main;
    ++state_->passing;
  }
  struct Passing {
    State& state;
    explicit Passing(State& s) : state(s) { passing_here.push_back(&state); }
    ~Passing() {
      passing_here.pop_back();
      std::lock_guard guard(state.lock);
      if (--state.passing == 0) state.passed.notify_all();
    }
    Passing(const Passing&) = delete;
    Passing& operator=(const Passing&) = delete;
  } passing(*state_);
  main->post(std::move(task));
}

MainExecutor::MainExecutor()
    : context_(std::make_unique<boost::asio::execution_context>()),
      gate_(std::shared_ptr<Gate>(new Gate(*context_))) {
  gate_->state_->main = this;
}

MainExecutor::~MainExecutor() { close_gate(); }

void MainExecutor::close_gate() noexcept {
  auto& state = *gate_->state_;
  // A post this thread is passing itself cannot be waited for.
  const auto mine = static_cast<int>(
      std::count(passing_here.begin(), passing_here.end(), static_cast<const void*>(&state)));
  std::unique_lock guard(state.lock);
  state.main = nullptr;
  state.passed.wait(guard, [&] { return state.passing <= mine; });
}

std::shared_ptr<MainExecutor> MainExecutor::main() {
  std::shared_ptr<MainExecutor> executor;
  {
    std::lock_guard guard(installed_lock());
    executor = installed();
  }
  if (!executor) {
    std::fputs("fatal: the main executor was used before one was installed\n", stderr);
    std::abort();
  }
  return executor;
}

std::shared_ptr<MainExecutor> MainExecutor::install(std::shared_ptr<MainExecutor> executor) {
  std::lock_guard guard(installed_lock());
  return std::exchange(installed(), std::move(executor));
}

void MainExecutor::run(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    Log("ostravane.Ostravane", "MainExecutor").error(std::string("a task failed: ") + e.what());
  } catch (...) {
    Log("ostravane.Ostravane", "MainExecutor").error("a task failed");
  }
}

struct ThreadMainExecutor::State {
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      context.get_executor()};
  std::mutex lock;  // guards stopped and work against post and stop racing
  bool stopped = false;
  std::thread thread;
};

ThreadMainExecutor::ThreadMainExecutor() : state_(std::make_shared<State>()) {
  // The thread keeps its state alive, so that it can end after a stop from
  // its own task even when the executor is gone by then.
  state_->thread = std::thread([state = state_] { state->context.run(); });
}

ThreadMainExecutor::~ThreadMainExecutor() {
  close_gate();
  stop();
}

void ThreadMainExecutor::post(Task task) {
  std::lock_guard guard(state_->lock);
  if (state_->stopped) return;
  boost::asio::post(state_->context, [task = std::move(task)]() mutable { run(task); });
}

bool ThreadMainExecutor::is_current() const {
  return state_->context.get_executor().running_in_this_thread();
}

void ThreadMainExecutor::stop() {
  {
    std::lock_guard guard(state_->lock);
    if (!state_->stopped) {
      state_->stopped = true;
      state_->work.reset();
    }
  }
  if (!state_->thread.joinable()) return;
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

}  // namespace ostravane_platform
