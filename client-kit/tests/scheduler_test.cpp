// The schedulers: the manual one's order of work, the main queue's timers,
// and a sleep that resumes on the awaiting coroutine's executor.

#include "ostravane_kit/scheduler.hpp"

#include <QCoreApplication>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"

// Qt's keyword macro would swallow the cancellation signal's emit().
#undef emit

namespace ostravane_kit {
namespace {

using namespace std::chrono_literals;

// Every case runs on a fresh ManualScheduler: its setup only registers work, a single advance() by
// the returned amount runs it, and the log must then match line for line.
TEST(ManualSchedulerTest, OrderOfWork) {
  struct Case {
    const char* name;
    // Schedules work that appends to the log; returns how far to advance.
    std::function<std::chrono::milliseconds(ManualScheduler&, std::vector<std::string>&)> setup;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"equal due times keep their order",
       [](ManualScheduler& s, auto& log) {
         // "early" is registered second but due at 5ms, so it overtakes the three timers due at
         // 10ms, which then run in the order they were registered.
         s.after(10ms, [&] { log.push_back("a"); });
         s.after(5ms, [&] { log.push_back("early"); });
         s.after(10ms, [&] { log.push_back("b"); });
         s.after(10ms, [&] { log.push_back("c"); });
         return 10ms;
       },
       {"early", "a", "b", "c"}},
      {"each timer runs at its own moment",
       [](ManualScheduler& s, auto& log) {
         // Logging now() from inside the work shows where the clock stands while a timer runs: at
         // that timer's due time, 3 and then 7, and not at the 100 the advance is heading for.
         s.after(7ms, [&] { log.push_back(std::to_string(s.now().count())); });
         s.after(3ms, [&] { log.push_back(std::to_string(s.now().count())); });
         return 100ms;
       },
       {"3", "7"}},
      {"cancelled before firing",
       [](ManualScheduler& s, auto& log) {
         Timer t = s.after(5ms, [&] { log.push_back("cancelled"); });
         s.after(5ms, [&] { log.push_back("kept"); });
         // The handle is captured by value, so cancelling this copy must reach the work that `t`
         // stands for. At 1ms it runs ahead of both 5ms timers within the same advance.
         s.after(1ms, [t]() mutable { t.cancel(); });
         return 10ms;
       },
       {"kept"}},
      {"every, several periods in one advance, cancelled from its own work",
       [](ManualScheduler& s, auto& log) {
         // The work needs the handle that every() returns only after the lambda is built, so the
         // handle sits in a shared Timer filled in by the assignment. Capturing it by value keeps
         // it alive once setup has returned.
         auto timer = std::make_shared<Timer>();
         *timer = s.every(4ms, [&s, &log, timer] {
           log.push_back(std::to_string(s.now().count()));
           // Ticks come at 4, 8 and 12, with the one-off at 10 in between. The tick at 12 cancels,
           // so those at 16 to 28 never come although the advance runs to 30.
           if (s.now() >= 12ms) timer->cancel();
         });
         s.after(10ms, [&] { log.push_back("between"); });
         return 30ms;
       },
       {"4", "8", "between", "12"}},
      {"not yet due",
       [](ManualScheduler& s, auto& log) {
         // Due one millisecond beyond the advance, so the log stays empty while the clock still
         // moves to 10.
         s.after(11ms, [&] { log.push_back("late"); });
         return 10ms;
       },
       {}},
      {"posts run after the due timers, and a post's post in the same drain",
       [](ManualScheduler& s, auto& log) {
         // Both posts are queued before the advance, yet the timer due at 2ms goes first. After
         // that the posts keep queue order: the timer's own post joins behind "post 2", and the
         // post made by "post 1" joins last.
         s.post([&] {
           log.push_back("post 1");
           s.post([&] { log.push_back("post of post"); });
         });
         s.after(2ms, [&] {
           log.push_back("timer");
           s.post([&] { log.push_back("post of timer"); });
         });
         s.post([&] { log.push_back("post 2"); });
         return 2ms;
       },
       {"timer", "post 1", "post 2", "post of timer", "post of post"}},
      {"a zero timer set by a post runs before the next round of posts",
       [](ManualScheduler& s, auto& log) {
         // Even an advance of zero drains the posts. This one leaves behind a timer that is due at
         // once and another post, and the timer wins.
         s.post([&] {
           s.after(0ms, [&] { log.push_back("timer"); });
           s.post([&] { log.push_back("post"); });
         });
         return 0ms;
       },
       {"timer", "post"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualScheduler scheduler;
    std::vector<std::string> log;
    const auto by = c.setup(scheduler, log);
    scheduler.advance(by);
    EXPECT_EQ(log, c.expected);
    // The clock starts at zero and ends at the full amount advanced, even when the last work ran
    // earlier, as with 7 out of 100.
    EXPECT_EQ(scheduler.now(), by);
  }
}

TEST(ManualSchedulerTest, SleepResumesOnTheCoroutinesExecutor) {
  boost::asio::io_context main;
  ManualScheduler scheduler;
  std::vector<std::string> log;
  bool on_main = false;
  // Nothing of the coroutine runs yet: it starts at the first poll(). Polling by hand keeps every
  // step on the test's thread and in a fixed order.
  boost::asio::co_spawn(
      main,
      [&]() -> boost::asio::awaitable<void> {
        log.push_back("asleep");
        co_await scheduler.sleep(100ms);
        // True only while `main` is running handlers on this thread, so a coroutine resumed
        // directly from advance() would record false.
        on_main = main.get_executor().running_in_this_thread();
        log.push_back("awake at " + std::to_string(scheduler.now().count()));
      },
      boost::asio::detached);
  main.poll();
  EXPECT_EQ(log, std::vector<std::string>{"asleep"});
  scheduler.advance(99ms);
  main.poll();
  EXPECT_EQ(log.size(), 1u);
  // The timer hands the coroutine back to its executor rather than running
  // it inside advance().
  scheduler.advance(1ms);
  EXPECT_EQ(log.size(), 1u);
  // An io_context that has run out of work counts as stopped, and poll() then returns at once
  // until restart() is called.
  main.restart();
  main.poll();
  EXPECT_EQ(log, (std::vector<std::string>{"asleep", "awake at 100"}));
  EXPECT_TRUE(on_main);

  // A cancelled sleep throws operation_aborted and drops its timer.
  boost::asio::cancellation_signal cancel;
  std::string outcome;
  main.restart();
  boost::asio::co_spawn(
      main,
      [&]() -> boost::asio::awaitable<void> {
        try {
          co_await scheduler.sleep(1h);
          outcome = "woke";
        } catch (const boost::system::system_error& e) {
          outcome = e.code() == boost::asio::error::operation_aborted ? "aborted" : "other";
        }
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
  main.poll();
  // The sleep has to be registered before the signal is emitted, or the test would not be
  // cancelling a sleep in progress.
  EXPECT_EQ(scheduler.pending(), 1u);
  // Terminal is the cancellation type that a coroutine started by co_spawn accepts by default.
  cancel.emit(boost::asio::cancellation_type::terminal);
  main.restart();
  main.poll();
  EXPECT_EQ(outcome, "aborted");
  EXPECT_EQ(scheduler.pending(), 0u);
  // Takes the clock past the hour, where a timer left behind would have come due.
  scheduler.advance(2h);
  EXPECT_EQ(outcome, "aborted");
}

TEST(MainQueueSchedulerTest, TimersAndPostsOnTheEventLoop) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both must
  // outlast it.
  static int argc = 1;
  static char name[] = "scheduler";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  MainQueueScheduler scheduler;
  std::vector<std::string> log;
  int ticks = 0;
  // The work captures `every` by reference because the handle is assigned only when every()
  // returns; it is first used at the third tick, from the event loop.
  Timer every = scheduler.every(1ms, [&] {
    if (++ticks == 3) every.cancel();
  });
  Timer dropped = scheduler.after(1ms, [&] { log.push_back("dropped"); });
  dropped.cancel();
  scheduler.post([&] { log.push_back("posted"); });
  bool done = false;
  scheduler.after(20ms, [&] { done = true; });
  const auto start = scheduler.now();
  // A loaded machine can bring the one-off timer due before the repeating
  // one has fired three times (missed periods are not caught up), so the
  // wait is for both.
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    // The timers need a running event loop, so the condition being waited for turns the loop
    // itself.
    QCoreApplication::processEvents();
    return done && ticks >= 3;
  }));
  EXPECT_GE(scheduler.now() - start, 20ms);
  // Cancelled from its third tick, it fires no more.
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(log, std::vector<std::string>{"posted"});
  EXPECT_TRUE(every.cancelled());
}

}  // namespace
}  // namespace ostravane_kit
