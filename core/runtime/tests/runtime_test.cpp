// The runtime (runtime.hpp): its workers and blocking pool, tasks and their
// abort (task.hpp), and the manual clock (clock.hpp).

#include "ostravane_runtime/runtime.hpp"

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "ostravane_runtime/channel.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/watch.hpp"
#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::testing::RuntimeFixture;
using ostravane_runtime::testing::Witness;
using ostravane_runtime::testing::yield_now;
using ostravane_types::CoreError;
using ostravane_types::Result;

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (auto* e = readdir(dir)) {
    std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::size_t named_core_threads() {
  std::size_t n = 0;
  for (auto& name : thread_names()) n += name == "ostravane-core";
  return n;
}

std::string this_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ProcessRuntime, BuiltOnceWithFourNamedWorkers) {
  // Several threads asking first at the same moment get the same runtime.
  std::vector<Runtime*> seen(8);
  std::vector<std::thread> askers;
  std::latch go(8);
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&, i] {
      go.arrive_and_wait();
      seen[i] = &Runtime::process();
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(std::set<Runtime*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(&Runtime::process(), seen[0]);
  auto& rt = Runtime::process();
  // Pool threads start on demand; the workers are always four.
  EXPECT_EQ(named_core_threads() - rt.blocking_threads(), 4u);

  // Work runs on those workers, and blocking work on pool threads that
  // carry the same name.
  auto names = rt.block_on([](Runtime& rt) -> asio::awaitable<std::pair<std::string, std::string>> {
    std::string worker = this_thread_name();
    std::string pool = co_await rt.run_blocking([] { return this_thread_name(); });
    co_return std::pair{worker, pool};
  }(rt));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->first, "ostravane-core");
  EXPECT_EQ(names->second, "ostravane-core");
  EXPECT_EQ(Runtime::current(), nullptr);
  {
    auto guard = rt.enter();
    EXPECT_EQ(Runtime::current(), &rt);
  }
  EXPECT_EQ(Runtime::current(), nullptr);
}

using RuntimeTest = RuntimeFixture;

asio::awaitable<void> inner_sleep(Clock& clock, std::atomic<int>* drops, std::atomic<bool>* after) {
  Witness w(drops);
  co_await clock.sleep(1h);
  *after = true;
}

TEST_F(RuntimeTest, AbortedTaskUnwindsAtItsSuspensionPoint) {
  std::atomic<int> drops{0};
  std::atomic<bool> after{false};
  auto task = rt.spawn(
      [](Clock& clock, std::atomic<int>* drops, std::atomic<bool>* after) -> asio::awaitable<int> {
        Witness outer(drops);
        co_await inner_sleep(clock, drops, after);
        co_return 1;
      }(rt.clock(), &drops, &after));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_FALSE(task.is_finished());
  task.abort();
  auto r = task.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(drops.load(), 2);  // both frames' locals were destroyed
  EXPECT_FALSE(after.load());
  EXPECT_EQ(clock->sleepers(), 0u);  // the sleep left the clock's queue
}

// A task still asleep when its runtime goes away is let go of then (its
// frames destroyed, not resumed); another runtime's sleeper on the same
// clock is left alone.
TEST(RuntimeShutdown, ReleasesItsOwnSleepersFromASharedClock) {
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> drops{0};
  std::atomic<bool> after{false};
  Runtime other{RuntimeOptions{.worker_threads = 1, .clock = clock}};
  auto kept = other.spawn(inner_sleep(*clock, &drops, &after));
  {
    Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = clock}};
    rt.spawn(inner_sleep(*clock, &drops, &after));  // the handle is dropped
    ASSERT_TRUE(clock->wait_for_sleepers(2));
  }
  EXPECT_EQ(drops.load(), 1);
  EXPECT_FALSE(after.load());
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(1h);
  EXPECT_TRUE(kept.wait());
  EXPECT_TRUE(after.load());
  EXPECT_EQ(drops.load(), 2);
}

asio::awaitable<std::set<std::thread::id>> threads_across_waits(Clock& clock) {
  std::set<std::thread::id> seen{std::this_thread::get_id()};
  co_await clock.sleep(1s);  // woken by the test's thread
  seen.insert(std::this_thread::get_id());
  co_await yield_now();
  seen.insert(std::this_thread::get_id());
  co_return seen;
}

// Tasks are spread over the workers, and each is resumed on its own
// worker whichever thread completed what it waited for.
TEST_F(RuntimeTest, TasksSpreadOverTheWorkersAndStayOnTheirOwn) {
  std::vector<Task<std::set<std::thread::id>>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(rt.spawn(threads_across_waits(*clock)));
  ASSERT_TRUE(clock->wait_for_sleepers(8));
  clock->advance(1s);
  std::set<std::thread::id> workers;
  for (auto& t : tasks) {
    auto seen = t.wait();
    ASSERT_TRUE(seen.has_value()) << seen.error();
    EXPECT_EQ(seen->size(), 1u);
    workers.insert(seen->begin(), seen->end());
  }
  EXPECT_EQ(workers.size(), 4u);
}

asio::awaitable<std::thread::id> thread_of_task() { co_return std::this_thread::get_id(); }

// spawn_here keeps the new task on its starter's worker; plain spawn would
// spread eight of them over all four.
TEST_F(RuntimeTest, SpawnHereStartsOnTheCallersWorker) {
  auto spread = rt.block_on([](Runtime* rt) -> asio::awaitable<std::set<std::thread::id>> {
    std::set<std::thread::id> seen{std::this_thread::get_id()};
    for (int i = 0; i < 8; ++i) {
      auto task = rt->spawn_here(thread_of_task());
      auto id = co_await task.join();
      if (id) seen.insert(*id);
    }
    co_return seen;
  }(&rt));
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(spread->size(), 1u);
}

// A thread's block_on tasks, one after the other, all run on one worker;
// spawned tasks still go to the workers in turn around them.
TEST_F(RuntimeTest, BlockOnKeepsTheCallersTasksOnOneWorker) {
  std::set<std::thread::id> blocked_on, spawned;
  for (int i = 0; i < 8; ++i) {
    auto id = rt.block_on(thread_of_task());
    ASSERT_TRUE(id.has_value());
    blocked_on.insert(*id);
    auto other = rt.spawn(thread_of_task()).wait();
    ASSERT_TRUE(other.has_value());
    spawned.insert(*other);
  }
  EXPECT_EQ(blocked_on.size(), 1u);
  EXPECT_EQ(spawned.size(), 4u);
}

asio::awaitable<void> hold_other_workers_timer(Runtime& rt, std::atomic<int>* waiting,
                                               std::atomic<int>* drops) {
  Witness w(drops);
  asio::steady_timer other(rt.worker_context(rt.worker_index() + 1));
  asio::steady_timer mine(co_await asio::this_coro::executor,
                          asio::steady_timer::time_point::max());
  ++*waiting;
  co_await mine.async_wait(asio::use_awaitable);
}

// A task left waiting at shutdown may hold what belongs to another
// worker's context; its frame goes before any context does.
TEST(RuntimeShutdown, DestroysWaitingFramesThatHoldOtherWorkersObjects) {
  std::atomic<int> waiting{0};
  std::atomic<int> drops{0};
  {
    Runtime rt{RuntimeOptions{.worker_threads = 2}};
    rt.spawn(hold_other_workers_timer(rt, &waiting, &drops));
    rt.spawn(hold_other_workers_timer(rt, &waiting, &drops));
    ASSERT_TRUE(ostravane_runtime::testing::eventually([&] { return waiting == 2; }));
  }
  EXPECT_EQ(drops.load(), 2);
}

// Tasks that wait on each kind of primitive, each holding a witness of its
// frame and most of them the primitive's own end, so that nothing but the
// runtime could ever let go of them. `reached` is counted down just before
// the wait, in the same run of the task as the wait's queueing.
using Seen = std::shared_ptr<Witness>;
asio::awaitable<void> receive(Receiver<int> rx, std::latch* reached, Seen) {
  reached->count_down();
  [[maybe_unused]] auto got = co_await rx.recv();
}
asio::awaitable<void> send_to_full(Sender<int> tx, std::latch* reached, Seen) {
  reached->count_down();
  co_await tx.send(2);
}
asio::awaitable<void> await_change(WatchReceiver<int> rx, std::latch* reached, Seen) {
  reached->count_down();
  co_await rx.changed();
}
asio::awaitable<void> acquire(Semaphore& sem, std::latch* reached, Seen) {
  reached->count_down();
  auto permit = co_await sem.acquire();
}
asio::awaitable<void> lock(AsyncMutex& mutex, std::latch* reached, Seen) {
  reached->count_down();
  auto guard = co_await mutex.lock();
}
asio::awaitable<void> await_token(CancellationToken token, std::latch* reached, Seen) {
  reached->count_down();
  co_await token.cancelled();
}
asio::awaitable<void> join(Task<void> task, std::latch* reached, Seen) {
  reached->count_down();
  [[maybe_unused]] auto joined = co_await task.join();
}

// A runtime that goes away lets go of its tasks waiting on a channel (to
// receive, or to send into a full one), a watch, a semaphore, a mutex, a
// cancellation token or another task; a waiter of another runtime on the
// same semaphore keeps its place and gets the next permit.
TEST(RuntimeShutdown, ReleasesItsTasksWaitingOnPrimitives) {
  std::atomic<int> drops{0};
  auto seen = [&drops] { return std::make_shared<Witness>(&drops); };
  Runtime other{RuntimeOptions{.worker_threads = 1}};
  CancellationToken never;
  std::latch other_reached(2);
  auto endless = other.spawn(await_token(never, &other_reached, nullptr));

  auto [tx, rx] = channel<int>(1);
  auto [full_tx, full_rx] = channel<int>(1);
  ASSERT_EQ(full_tx.try_send(1), TrySend::Sent);
  auto [changes, change_rx] = watch(0);
  Semaphore shared(1);
  auto held = shared.try_acquire();
  AsyncMutex mutex;
  auto locked = mutex.try_lock();
  CancellationToken token;
  Task<void> kept;
  {
    Runtime rt{RuntimeOptions{.worker_threads = 2}};
    std::latch reached(7);
    rt.spawn(receive(std::move(rx), &reached, seen()));
    rt.spawn(send_to_full(full_tx, &reached, seen()));
    rt.spawn(await_change(std::move(change_rx), &reached, seen()));
    rt.spawn(acquire(shared, &reached, seen()));
    rt.spawn(lock(mutex, &reached, seen()));
    rt.spawn(await_token(token, &reached, seen()));
    rt.spawn(join(endless, &reached, seen()));
    reached.wait();
    ASSERT_TRUE(testing::eventually([&] { return shared.waiting() == 1; }));
    kept = other.spawn(acquire(shared, &other_reached, nullptr));
    ASSERT_TRUE(testing::eventually([&] { return shared.waiting() == 2; }));
    EXPECT_EQ(drops.load(), 0);
  }
  EXPECT_EQ(drops.load(), 7);
  EXPECT_EQ(full_rx.waiting_senders(), 0u);
  EXPECT_EQ(shared.waiting(), 1u);
  held.reset();
  EXPECT_TRUE(kept.wait().has_value());
  never.cancel();
  EXPECT_TRUE(endless.wait().has_value());
}

TEST_F(RuntimeTest, AbortWhileRunningTakesEffectAtTheNextSuspension) {
  std::latch running(1);
  std::latch release(1);
  std::atomic<int> drops{0};
  std::atomic<int> stage{0};
  auto task =
      rt.spawn([](Clock& clock, std::latch& running, std::latch& release, std::atomic<int>& stage,
                  std::atomic<int>* drops) -> asio::awaitable<void> {
        Witness w(drops);
        running.count_down();
        release.wait();  // busy in plain code: not a suspension point
        stage = 1;
        co_await clock.sleep(1h);
        stage = 2;
      }(rt.clock(), running, release, stage, &drops));
  running.wait();
  task.abort();
  release.count_down();
  auto r = task.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(drops.load(), 1);
}

TEST_F(RuntimeTest, ReleasedHandleLeavesTheTaskRunning) {
  CancellationToken done;
  {
    auto task = rt.spawn([](Clock& clock, CancellationToken done) -> asio::awaitable<void> {
      co_await clock.sleep(5s);
      done.cancel();
    }(rt.clock(), done));
  }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  auto r = rt.block_on(done.cancelled());
  EXPECT_TRUE(r.has_value());
}

TEST_F(RuntimeTest, JoinGivesValuesErrorsAndFailures) {
  auto value = rt.spawn([]() -> asio::awaitable<int> { co_return 7; }());
  auto passed = rt.spawn([]() -> asio::awaitable<Result<int>> {
    co_return std::unexpected(CoreError::not_found("gone"));
  }());
  auto thrown = rt.spawn([]() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  }());
  auto joined =
      rt.block_on([](auto value, auto passed, auto thrown) -> asio::awaitable<Result<int>> {
        auto a = co_await value.join();
        auto b = co_await passed.join();
        auto c = co_await thrown.join();
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, std::unexpected(CoreError::not_found("gone")));
        EXPECT_EQ(c, std::unexpected(CoreError::other("task failed: boom")));
        co_return 1;
      }(value, passed, thrown));
  EXPECT_EQ(joined, 1);
}

// On one worker, which runs handlers in the order they were posted: a task
// spawned after the abort, going round the worker a few times, ends only
// after the abort has reached the task and whatever it set off has run.
TEST(RuntimeAbort, BlockingWorkIsAwaitedEvenWhenTheTaskIsAborted) {
  Runtime rt{RuntimeOptions{.worker_threads = 1, .clock = std::make_shared<ManualClock>()}};
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> finished_blocking{false};
  std::atomic<bool> resumed{false};
  auto task = rt.spawn([](Runtime& rt, std::latch& started, std::latch& release,
                          std::atomic<bool>& finished,
                          std::atomic<bool>& resumed) -> asio::awaitable<void> {
    int local = 0;
    co_await rt.run_blocking([&] {
      started.count_down();
      release.wait();
      local = 42;  // the caller's frame is still there
      finished = true;
    });
    EXPECT_EQ(local, 42);
    co_await yield_now();
    resumed = true;
  }(rt, started, release, finished_blocking, resumed));
  started.wait();
  task.abort();
  ASSERT_TRUE(rt.block_on([]() -> asio::awaitable<void> {
                  for (int i = 0; i < 8; ++i) co_await yield_now();
                }())
                  .has_value());
  EXPECT_FALSE(task.is_finished());  // the abort came, the wait goes on
  release.count_down();
  auto r = task.wait();
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_TRUE(finished_blocking.load());
  EXPECT_FALSE(resumed.load());
}

TEST(BlockingPool, ThreadsThatEndIdleAreJoinedNotLeftBehind) {
  // Threads that end idle are joined by what comes next (a post, the next
  // thread to end), so at most the last one waits for it, round after round.
  Runtime rt{RuntimeOptions{.worker_threads = 2,
                            .max_blocking_threads = 4,
                            .blocking_keep_alive = 1ms,
                            .clock = std::make_shared<ManualClock>()}};
  using ostravane_runtime::testing::eventually;
  for (int round = 0; round < 4; ++round) {
    // Two jobs that wait for each other take two threads.
    std::latch both(2);
    auto meet = [](Runtime& rt, std::latch& both) -> asio::awaitable<void> {
      co_await rt.run_blocking([&both] { both.arrive_and_wait(); });
    };
    auto one = rt.spawn(meet(rt, both));
    auto two = rt.spawn(meet(rt, both));
    ASSERT_TRUE(one.wait().has_value());
    ASSERT_TRUE(two.wait().has_value());
    ASSERT_TRUE(eventually([&] { return rt.blocking_threads() == 0; }));
    EXPECT_LE(rt.ended_blocking_threads(), 1u) << "round " << round;
  }
}

TEST_F(RuntimeTest, BlockingWorkErrorsReachTheCaller) {
  auto r = rt.block_on([](Runtime& rt) -> asio::awaitable<std::string> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no error";
  }(rt));
  EXPECT_EQ(r, "disk on fire");
}

TEST_F(RuntimeTest, ManualClockWakesOnlyDueSleepers) {
  auto sleeper = [&](int secs) {
    return rt.spawn([](Clock& clock, int secs) -> asio::awaitable<void> {
      co_await clock.sleep(std::chrono::seconds(secs));
    }(rt.clock(), secs));
  };
  auto start = clock->now();
  auto a = sleeper(30);
  auto b = sleeper(10);
  auto c = sleeper(20);
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  clock->advance(15s);
  EXPECT_TRUE(b.wait());
  EXPECT_FALSE(a.is_finished());
  EXPECT_FALSE(c.is_finished());
  EXPECT_EQ(clock->sleepers(), 2u);
  clock->advance(15s);
  EXPECT_TRUE(a.wait());
  EXPECT_TRUE(c.wait());
  EXPECT_EQ(clock->now() - start, 30s);
}

}  // namespace
}  // namespace ostravane_runtime
