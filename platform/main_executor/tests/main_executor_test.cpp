#include "ostravane_platform/main_executor.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_platform/main_executor_asio.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_platform {
namespace {

using ostravane_testing::eventually;

// What the tasks saw, written on the executor's thread and read by the test
// once it has seen the count it waits for.
struct Record {
  std::mutex lock;
  std::vector<std::pair<int, int>> runs;  // (poster, sequence)
  int off_thread = 0;
  std::size_t size() {
    std::lock_guard guard(lock);
    return runs.size();
  }
};

void post_from_threads(MainExecutor& executor, Record& record, int threads, int each) {
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&executor, &record, t, each] {
      for (int i = 0; i < each; ++i) {
        executor.post([&executor, &record, t, i] {
          std::lock_guard guard(record.lock);
          if (!executor.is_current()) ++record.off_thread;
          record.runs.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
}

// Each poster's tasks ran in the order it posted them.
void expect_each_in_order(Record& record, int threads, int each) {
  std::lock_guard guard(record.lock);
  ASSERT_EQ(record.runs.size(), static_cast<std::size_t>(threads * each));
  EXPECT_EQ(record.off_thread, 0);
  std::vector<int> next(threads, 0);
  for (auto [t, i] : record.runs) {
    EXPECT_EQ(i, next[t]) << "poster " << t;
    next[t] = i + 1;
  }
}

TEST(ThreadMainExecutor, RunsPostsFromSeveralThreadsOnItsThreadEachInOrder) {
  ThreadMainExecutor executor;
  EXPECT_FALSE(executor.is_current());
  Record record;
  post_from_threads(executor, record, 4, 500);
  ASSERT_TRUE(eventually([&] { return record.size() == 2000; }));
  expect_each_in_order(record, 4, 500);
}

TEST(ThreadMainExecutor, AfterStopPostsAreDroppedAndQueuedTasksHaveRun) {
  auto executor = std::make_unique<ThreadMainExecutor>();
  std::atomic<int> ran = 0;
  // The first task holds the thread until the others are queued, so the
  // stop finds them waiting.
  std::atomic<bool> release = false;
  executor->post([&] {
    while (!release) std::this_thread::yield();
    ++ran;
  });
  for (int i = 0; i < 10; ++i) executor->post([&] { ++ran; });
  release = true;
  executor->stop();
  EXPECT_EQ(ran, 11);

  auto flag = std::make_shared<int>(0);
  executor->post([flag] { ++*flag; });
  EXPECT_EQ(flag.use_count(), 1) << "a dropped task is destroyed at once";
  executor.reset();
  EXPECT_EQ(*flag, 0);
}

TEST(ThreadMainExecutor, AThrowingTaskDoesNotStopTheOnesAfterIt) {
  ThreadMainExecutor executor;
  std::atomic<bool> after = false;
  executor.post([] { throw std::runtime_error("boom"); });
  executor.post([&] { after = true; });
  EXPECT_TRUE(eventually([&] { return after.load(); }));
}

TEST(ThreadMainExecutor, StoppedAndReleasedFromItsOwnTask) {
  auto executor = std::make_shared<ThreadMainExecutor>();
  std::atomic<bool> done = false;
  auto* raw = executor.get();
  raw->post([executor = std::move(executor), &done]() mutable {
    executor->stop();
    executor.reset();  // the last owner: destroyed on its own thread
    done = true;
  });
  EXPECT_TRUE(eventually([&] { return done.load(); }));
}

boost::asio::awaitable<void> hop_and_wait(MainExecutor& executor, std::atomic<int>& step) {
  auto ex = co_await boost::asio::this_coro::executor;
  if (executor.is_current()) step = 1;
  boost::asio::steady_timer timer(ex, std::chrono::steady_clock::now());
  co_await timer.async_wait(boost::asio::use_awaitable);
  if (executor.is_current() && step == 1) step = 2;
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
  if (executor.is_current() && step == 2) step = 3;
}

TEST(ThreadMainExecutor, CoroutinesAndTheirTimersResumeOnIt) {
  ThreadMainExecutor executor;
  std::atomic<int> step = 0;
  boost::asio::co_spawn(MainAsioExecutor(executor), hop_and_wait(executor, step),
                        boost::asio::detached);
  EXPECT_TRUE(eventually([&] { return step == 3; }));
}

TEST(MainExecutor, InstallReturnsTheOneBefore) {
  auto first = std::make_shared<ThreadMainExecutor>();
  auto second = std::make_shared<ThreadMainExecutor>();
  auto before = MainExecutor::install(first);
  EXPECT_EQ(MainExecutor::main(), first);
  EXPECT_EQ(MainExecutor::install(second), first);
  EXPECT_EQ(MainExecutor::main(), second);
  MainExecutor::install(before);
}

TEST(MainExecutorDeathTest, MainWithoutAnInstalledOneStops) {
  EXPECT_DEATH(
      {
        MainExecutor::install(nullptr);
        MainExecutor::main();
      },
      "before one was installed");
}

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "main_executor_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Spins the application's event loop until `pred` holds (10 s at most).
bool spin_until(const std::function<bool()>& pred) {
  return eventually([&] {
    QCoreApplication::processEvents();
    return pred();
  });
}

TEST(QtMainExecutor, PostsFromWorkerThreadsRunOnTheApplicationThreadEachInOrder) {
  application();
  QtMainExecutor executor;
  EXPECT_TRUE(executor.is_current());
  Record record;
  std::thread worker([&] { post_from_threads(executor, record, 3, 300); });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return record.size() == 900; }));
  expect_each_in_order(record, 3, 300);
}

TEST(QtMainExecutor, MadeOnAWorkerItStillRunsOnTheApplicationThread) {
  application();
  std::unique_ptr<QtMainExecutor> executor;
  std::thread([&] { executor = std::make_unique<QtMainExecutor>(); }).join();
  std::atomic<QThread*> ran_on = nullptr;
  std::thread([&] { executor->post([&] { ran_on = QThread::currentThread(); }); }).join();
  ASSERT_TRUE(spin_until([&] { return ran_on.load() != nullptr; }));
  EXPECT_EQ(ran_on.load(), application().thread());
}

TEST(QtMainExecutor, AfterStopPostsAreDroppedAndDestructionDropsWhatWaits) {
  application();
  auto executor = std::make_unique<QtMainExecutor>();
  int ran = 0;
  executor->post([&] { ++ran; });
  executor->stop();
  auto flag = std::make_shared<int>(0);
  executor->post([flag] { ++*flag; });
  EXPECT_EQ(flag.use_count(), 1);
  ASSERT_TRUE(spin_until([&] { return ran == 1; }));

  auto waiting = std::make_shared<int>(0);
  auto second = std::make_unique<QtMainExecutor>();
  second->post([waiting] { ++*waiting; });
  second.reset();
  EXPECT_EQ(waiting.use_count(), 1) << "a queued task goes with its executor";
  QCoreApplication::processEvents();
  EXPECT_EQ(*waiting, 0);
}

// Discarded: what waits is destroyed at once, unrun, even a task whose
// destruction deletes a QObject with an event of its own queued and posts
// again (a coroutine holding the last reference to the session); what it
// posts is dropped, and so is every later post.
TEST(QtMainExecutor, DiscardDestroysWhatWaitsNow) {
  application();
  auto executor = std::make_shared<QtMainExecutor>();
  auto reposted = std::make_shared<int>(0);
  struct Held {
    std::unique_ptr<QObject> object = std::make_unique<QObject>();
    std::shared_ptr<QtMainExecutor> executor;
    std::shared_ptr<int> reposted;
    ~Held() {
      executor->post([reposted = reposted] { ++*reposted; });
    }
  };
  auto held = std::make_unique<Held>();
  held->executor = executor;
  held->reposted = reposted;
  QCoreApplication::postEvent(held->object.get(), new QEvent(QEvent::User));
  const QPointer<QObject> object = held->object.get();
  int ran = 0;
  executor->post([held = std::move(held), &ran] { ++ran; });
  executor->post([&] { ++ran; });
  executor->discard();
  EXPECT_TRUE(object.isNull());
  EXPECT_EQ(reposted.use_count(), 1) << "what the destruction posted is dropped";
  executor->post([reposted] { ++*reposted; });
  EXPECT_EQ(reposted.use_count(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(*reposted, 0);
}

// Both kinds of main executor, made on the application's thread.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<MainExecutor>()> make;
};
std::vector<Kind> kinds() {
  application();
  return {{"thread", [] { return std::make_unique<ThreadMainExecutor>(); }},
          {"qt", [] { return std::make_unique<QtMainExecutor>(); }}};
}

// Suspends until `slot` is completed (`armed` says it may be); what comes
// after the await is counted in `resumed`.
boost::asio::awaitable<void> wait_on(std::shared_ptr<int> held, std::function<void()>& slot,
                                     std::atomic<bool>& armed, std::atomic<int>& resumed) {
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&slot, &armed](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        slot = [shared] {
          auto ex = boost::asio::get_associated_executor(*shared);
          boost::asio::post(ex, [shared] { (*shared)(); });
        };
        armed = true;
      },
      boost::asio::use_awaitable);
  ++resumed;
  (void)held;
}

// A core call that completes after its caller's executor is gone (the end
// of a test case, a quit while a poll waits): the coroutine is dropped,
// never resumed on what is left of the executor.
TEST(MainAsioExecutor, AResumptionAfterItsExecutorEndedIsDroppedUnrun) {
  for (const auto& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto executor = kind.make();
    auto held = std::make_shared<int>(0);
    std::function<void()> complete;
    std::atomic<bool> armed = false;
    std::atomic<int> resumed = 0;
    boost::asio::co_spawn(MainAsioExecutor(*executor), wait_on(held, complete, armed, resumed),
                          boost::asio::detached);
    ASSERT_TRUE(spin_until([&] { return armed.load(); }));
    executor.reset();
    std::thread(std::move(complete)).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(held.use_count(), 1) << "the dropped coroutine's frame is gone";
  }
}

// Posts racing the executor's end from several threads: each either ran
// before the destructor returned or never runs.
TEST(MainAsioExecutor, PostsRacingItsEndRunBeforeItOrNever) {
  for (const auto& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto executor = kind.make();
    const MainAsioExecutor ex(*executor);
    std::atomic<bool> ended = false;
    std::atomic<int> ran = 0, late = 0, started = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, ex] {
        ++started;
        for (int i = 0; i < 2000; ++i) {
          boost::asio::post(ex, [&] {
            ++ran;
            if (ended) ++late;
          });
        }
      });
    }
    ASSERT_TRUE(spin_until([&] { return started == 4 && ran > 0; }));
    executor.reset();
    ended = true;
    for (auto& p : posters) p.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(late, 0);
  }
}

}  // namespace
}  // namespace ostravane_platform
