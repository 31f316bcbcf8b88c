#include "ostravane_runtime/runtime.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <latch>
#include <mutex>
#include <vector>

namespace ostravane_runtime {

namespace {

thread_local Runtime* current_runtime = nullptr;
// The runtime whose worker the calling thread is, and its index there.
thread_local Runtime* worker_of = nullptr;
thread_local std::size_t worker_at = 0;
// The runtime and worker the calling thread's block_on tasks go to.
thread_local const Runtime* block_on_runtime = nullptr;
thread_local std::size_t block_on_worker = 0;

// One thread runs it: the scheduler then never wakes a second thread to
// watch the reactor while the first runs what the reactor reported.
class WorkerContext : public boost::asio::io_context {
 public:
  WorkerContext() : boost::asio::io_context(1) {}
  // Destroys the handlers still queued, while every other worker's context
  // still stands (a queued frame may hold a socket of another worker).
  void shut_down() { shutdown(); }
};

void name_this_thread(const std::string& name) {
  // The kernel keeps at most 15 bytes of a thread name.
  std::string n = name.substr(0, 15);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace

// Threads are started when a job finds no idle thread, up to the maximum;
// an idle thread ends after the keep-alive. The destructor finishes every
// queued job first.
//
// Every thread is joined: one that ends hands itself over (finished_) and
// is joined by the next post, by the next thread that ends, by the
// destructor or, for a pool that is never destroyed (the process
// runtime's), by reap_at_exit. So at most one thread that has ended waits
// to be joined at any time, and none once the process exits.
class BlockingPool {
 public:
  BlockingPool(Runtime* rt, std::string name, std::size_t max_threads,
               std::chrono::milliseconds keep_alive)
      : rt_(rt),
        name_(std::move(name)),
        max_(max_threads == 0 ? 1 : max_threads),
        keep_alive_(keep_alive) {}

  ~BlockingPool() {
    std::vector<std::thread> ended;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
      ended_.wait(lock, [&] { return running_ == 0; });
      ended.swap(finished_);
    }
    join(ended);
  }

  void post(std::function<void()> job) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(finished_);
      jobs_.push_back(std::move(job));
      // An idle thread takes one queued job: jobs posted before the idle
      // threads have woken need threads of their own, or a job that waits
      // for a later one (a following assembly waits for chunk stores) would
      // leave it queued behind itself.
      if (jobs_.size() <= idle_) {
        cv_.notify_one();
      } else {
        if (idle_ > 0) cv_.notify_one();
        if (running_ < max_) {
          ++running_;
          threads_.emplace_back([this] { loop(); });
        }
      }
    }
    join(ended);
  }

  // Joins the thread that has ended, if any, and lets every thread that
  // ends from now on go unjoined (detached): for the process runtime's
  // pool, as the process exits.
  void reap_at_exit() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      exiting_ = true;
      ended.swap(finished_);
    }
    join(ended);
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

  std::size_t ended_unjoined() const {
    std::lock_guard lock(mutex_);
    return finished_.size();
  }

 private:
  // Threads taken out of finished_ have left their loop and let go of the
  // lock: joining them, outside the lock, waits only for their exit.
  static void join(std::vector<std::thread>& ended) {
    for (auto& t : ended) t.join();
  }

  void loop() {
    current_runtime = rt_;
    name_this_thread(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woke) break;
    }
    // Hand this thread over to be joined, and take the one that ended
    // before it to join it.
    std::vector<std::thread> ended;
    ended.swap(finished_);
    auto self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == self) {
        if (exiting_ && !stopping_) {
          it->detach();
        } else {
          finished_.push_back(std::move(*it));
        }
        threads_.erase(it);
        break;
      }
    }
    --running_;
    ended_.notify_all();
    lock.unlock();
    join(ended);
  }

  Runtime* rt_;
  std::string name_;
  std::size_t max_;
  std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::thread> threads_;
  // A vector: swapping an empty one out, as every post does, allocates
  // nothing.
  std::vector<std::thread> finished_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool exiting_ = false;
};

struct Runtime::Worker {
  WorkerContext ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};
  std::thread thread;
};

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()) {
  pool_ = std::make_unique<BlockingPool>(this, options_.thread_name, options_.max_blocking_threads,
                                         options_.blocking_keep_alive);
  std::size_t n = options_.worker_threads == 0 ? 1 : options_.worker_threads;
  for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
  // The runtime is handed out only once every worker carries its name.
  std::latch named(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    workers_[i]->thread = std::thread([this, &named, i] {
      current_runtime = this;
      worker_of = this;
      worker_at = i;
      name_this_thread(options_.thread_name);
      named.count_down();
      workers_[i]->ctx.run();
    });
  }
  named.wait();
}

Runtime::~Runtime() {
  for (auto& w : workers_) {
    w->work.reset();
    w->ctx.stop();
  }
  for (auto& w : workers_) w->thread.join();
  // Blocking work still queued runs first: a task waiting for it lent it
  // what its frame holds.
  pool_.reset();
  // Tasks waiting on a primitive or asleep on the clock would otherwise
  // stay there, holding what their frames hold, after the context that
  // could resume them is gone. Their frames go with the context's work,
  // which every context lets go of while all of them still stand.
  for (auto& w : workers_) detail::release_waiters(w->ctx);
  for (auto& w : workers_) w->ctx.shut_down();
}

boost::asio::io_context& Runtime::worker_context(std::size_t index) {
  return workers_[index % workers_.size()]->ctx;
}

std::size_t Runtime::worker_index() {
  if (worker_of == this) return worker_at;
  return next_worker();
}

std::size_t Runtime::next_worker() {
  return next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
}

std::size_t Runtime::blocking_caller_worker() {
  if (block_on_runtime != this) {
    block_on_runtime = this;
    block_on_worker = next_worker();
  }
  return block_on_worker % workers_.size();
}

Runtime& Runtime::process() {
  static std::once_flag once;
  static Runtime* rt = nullptr;
  std::call_once(once, [] {
    try {
      rt = new Runtime(RuntimeOptions{});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ostravane: cannot build the task runtime: %s\n", e.what());
      std::abort();
    }
  });
  // The runtime itself stays (a thread may still use it while the process
  // exits), but the pool thread that ended idle last is joined then, so no
  // thread the runtime started is left behind unjoined.
  struct ReapAtExit {
    ~ReapAtExit() { rt->pool_->reap_at_exit(); }
  };
  static ReapAtExit reap;
  return *rt;
}

Runtime* Runtime::current() { return current_runtime; }

Runtime::EnterGuard::EnterGuard(Runtime& rt) : previous_(current_runtime) { current_runtime = &rt; }

Runtime::EnterGuard::~EnterGuard() { current_runtime = previous_; }

void Runtime::post_blocking(std::function<void()> job) { pool_->post(std::move(job)); }

std::size_t Runtime::blocking_threads() const { return pool_->threads(); }

std::size_t Runtime::ended_blocking_threads() const { return pool_->ended_unjoined(); }

}  // namespace ostravane_runtime
