// This Mac's presence reporter on a hand-moved clock: the shown-state rule
// and its windows, what each tick sends, the switch, account changes and
// generations, the ticker, and the requests under the send lock.

#include "ostravane_sync/presence_reporter.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_sync::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_types::CoreError;
using Instant = PresenceReporter::Instant;
using S = PresenceState;

const id::SpaceId kSpace = id::SpaceId::from_stored("spc_01HZY3J5W6KQ9X8M2N4P7R0S01");
const id::NodeId kA = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0SA1");
const id::NodeId kB = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0SB1");
const id::NodeId kC = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0SC1");

using ostravane_testing::eventually;

// A sink whose requests take `takes` on the manual clock and then succeed
// (or fail with `failure`); it keeps what it sent, when, and how many were
// in flight at once.
class FakeSink final : public PresenceSink {
 public:
  struct Sent {
    PresenceReport report;
    Instant at;
  };
  struct State {
    std::shared_ptr<ManualClock> clock;
    mutable std::mutex mutex;
    std::optional<std::string> account = "usr_ana";
    std::chrono::seconds takes{0};
    std::optional<CoreError> failure;
    std::vector<Sent> sent;
    int in_flight = 0;
    int max_in_flight = 0;
  };

  explicit FakeSink(std::shared_ptr<ManualClock> clock) : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
  }

  asio::awaitable<Result<void>> send(id::SpaceId space, id::NodeId node,
                                     PresenceState state) override {
    return run(state_, PresenceReport{std::move(space), std::move(node), state});
  }
  std::optional<std::string> account() override {
    std::lock_guard lock(state_->mutex);
    return state_->account;
  }

  void set_account(std::optional<std::string> a) {
    std::lock_guard lock(state_->mutex);
    state_->account = std::move(a);
  }
  void set_takes(std::chrono::seconds d) {
    std::lock_guard lock(state_->mutex);
    state_->takes = d;
  }
  void set_failure(std::optional<CoreError> e) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(e);
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
  }
  std::vector<PresenceState> states() const {
    std::vector<PresenceState> out;
    for (const Sent& s : sent()) out.push_back(s.report.state);
    return out;
  }
  int max_in_flight() const {
    std::lock_guard lock(state_->mutex);
    return state_->max_in_flight;
  }

 private:
  struct InFlight {
    std::shared_ptr<State> s;
    ~InFlight() {
      std::lock_guard lock(s->mutex);
      --s->in_flight;
    }
  };

  static asio::awaitable<Result<void>> run(std::shared_ptr<State> s, PresenceReport report) {
    std::chrono::seconds takes;
    {
      std::lock_guard lock(s->mutex);
      takes = s->takes;
      s->max_in_flight = std::max(s->max_in_flight, ++s->in_flight);
    }
    InFlight guard{s};
    if (takes > 0s) co_await s->clock->sleep(takes);
    std::lock_guard lock(s->mutex);
    s->sent.push_back(Sent{std::move(report), s->clock->now()});
    if (s->failure) co_return std::unexpected(*s->failure);
    co_return Result<void>{};
  }

  std::shared_ptr<State> state_;
};

// ---- The table alone -------------------------------------------------------

const Instant kT0 = Instant{} + 1000h;
Instant at(int seconds) { return kT0 + std::chrono::seconds(seconds); }

// One step of a scenario on file A: a note, or a tick (due) with the states
// it must send for A.
struct Step {
  int at;
  enum { view, edit, tick } what;
  std::optional<PresenceState> noted{};  // view and edit: what note returns
  std::vector<PresenceState> sends{};    // tick: what due returns
};

void run_steps(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  PresenceReporter reporter;
  for (const Step& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.at));
    if (step.what == Step::tick) {
      std::vector<PresenceState> got;
      for (const PresenceReport& r : reporter.due(at(step.at))) {
        EXPECT_EQ(r.node, kA);
        got.push_back(r.state);
      }
      EXPECT_EQ(got, step.sends);
    } else {
      EXPECT_EQ(
          reporter.note(kSpace, kA, step.what == Step::view ? S::viewing : S::editing, at(step.at)),
          step.noted);
    }
  }
  // Every scenario ends with the file forgotten or still shown; what is
  // left must be reported again only when it is not none.
  for (const PresenceKey& left : reporter.end_all()) EXPECT_EQ(left.node, kA);
}

TEST(PresenceTable, StatesWindowsResendsAndFading) {
  using enum PresenceState;
  run_steps("editing wins over viewing", {{0, Step::view, viewing},
                                          {30, Step::view},
                                          {40, Step::edit, editing},
                                          {50, Step::view},
                                          {60, Step::tick}});
  run_steps("the edit window: editing until 600 s, then none once and forgotten",
            {{0, Step::edit, editing},
             {44, Step::tick},
             {45, Step::tick, {}, {editing}},
             {89, Step::tick},
             {90, Step::tick, {}, {editing}},
             {599, Step::tick, {}, {editing}},
             {600, Step::tick, {}, {none}},
             {610, Step::tick},
             {1000, Step::tick}});
  run_steps("an edit falls back to a view still within its window",
            {{0, Step::edit, editing},
             {590, Step::view},
             {599, Step::tick, {}, {editing}},
             {600, Step::tick, {}, {viewing}},
             {644, Step::tick},
             {645, Step::tick, {}, {viewing}},
             {709, Step::tick, {}, {viewing}},
             {710, Step::tick, {}, {none}},
             {720, Step::tick}});
  run_steps("the view window: viewing until 120 s, then none once",
            {{0, Step::view, viewing},
             {10, Step::tick},
             {45, Step::tick, {}, {viewing}},
             {119, Step::tick, {}, {viewing}},
             {120, Step::tick, {}, {none}},
             {130, Step::tick}});
  run_steps("a view after fading starts afresh", {{0, Step::view, viewing},
                                                  {120, Step::tick, {}, {none}},
                                                  {125, Step::view, viewing},
                                                  {130, Step::tick}});
  run_steps("a note dated in the future counts as 0 s old",
            {{100, Step::view, viewing}, {50, Step::tick}, {219, Step::tick, {}, {viewing}}});
}

TEST(PresenceTable, TheSwitchEndsEveryShownFileOnceAndIgnoresNotes) {
  PresenceReporter reporter;
  ASSERT_EQ(reporter.note(kSpace, kA, S::viewing, at(0)), S::viewing);
  ASSERT_EQ(reporter.note(kSpace, kB, S::editing, at(0)), S::editing);
  EXPECT_EQ(reporter.note(kSpace, kC, S::none, at(0)), std::nullopt);  // records nothing

  reporter.set_enabled(false);
  EXPECT_EQ(reporter.note(kSpace, kC, S::viewing, at(1)), std::nullopt);
  auto ended = reporter.due(at(2));
  ASSERT_EQ(ended.size(), 2u);
  for (const PresenceReport& r : ended) {
    EXPECT_EQ(r.state, S::none);
    EXPECT_TRUE(r.node == kA || r.node == kB);
  }
  EXPECT_NE(ended[0].node, ended[1].node);
  EXPECT_TRUE(reporter.due(at(60)).empty());
  EXPECT_TRUE(reporter.end_all().empty());

  reporter.set_enabled(true);
  EXPECT_EQ(reporter.note(kSpace, kC, S::viewing, at(61)), S::viewing);
}

TEST(PresenceTable, AccountsBindResetAndEndAll) {
  PresenceReporter reporter;
  EXPECT_FALSE(reporter.bind_account(std::nullopt));
  EXPECT_EQ(reporter.generation(), 0u);
  EXPECT_TRUE(reporter.bind_account("usr_ana"));
  EXPECT_TRUE(reporter.bind_account("usr_ana"));
  EXPECT_EQ(reporter.generation(), 0u);
  ASSERT_EQ(reporter.note(kSpace, kA, S::viewing, at(0)), S::viewing);

  // Another account: a new generation, the entries gone without a report.
  EXPECT_TRUE(reporter.bind_account("usr_ben"));
  EXPECT_EQ(reporter.generation(), 1u);
  EXPECT_EQ(reporter.test_bound_account(), "usr_ben");
  EXPECT_TRUE(reporter.end_all().empty());

  // Nobody: another generation, nothing bound.
  ASSERT_EQ(reporter.note(kSpace, kA, S::editing, at(1)), S::editing);
  EXPECT_FALSE(reporter.bind_account(std::nullopt));
  EXPECT_EQ(reporter.generation(), 2u);
  EXPECT_EQ(reporter.test_bound_account(), std::nullopt);

  // reset gives the files shown, and forgets them.
  ASSERT_EQ(reporter.note(kSpace, kA, S::viewing, at(2)), S::viewing);
  ASSERT_EQ(reporter.note(kSpace, kB, S::editing, at(2)), S::editing);
  auto ended = reporter.reset();
  EXPECT_EQ(ended.size(), 2u);
  EXPECT_EQ(reporter.generation(), 3u);
  EXPECT_TRUE(reporter.reset().empty());
}

// ---- The ticker and the send lock --------------------------------------------

class PresenceTicker : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = clock}};
  std::shared_ptr<PresenceReporter> reporter = std::make_shared<PresenceReporter>();
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>(clock);
  const Instant start = clock->now();

  // Waits until the only task asleep is the ticker, due at `deadline`.
  bool ticker_asleep_until(Instant deadline) {
    return eventually([&] { return clock->sleepers() == 1 && clock->next_deadline() == deadline; });
  }
  // Moves to the tick at start + `seconds` and waits for its pass to end.
  void tick_at(int seconds) {
    ASSERT_TRUE(ticker_asleep_until(start + std::chrono::seconds(seconds)));
    clock->advance(start + std::chrono::seconds(seconds) - clock->now());
    ASSERT_TRUE(ticker_asleep_until(start + std::chrono::seconds(seconds + 10)));
  }
  Result<void> report_now(std::uint64_t generation, PresenceState state) {
    return rt.block_on(PresenceReporter::report_one(reporter, sink, generation, kSpace, kA, state));
  }
};

TEST_F(PresenceTicker, ResendsAsTheTickSeesItAndFadesOnce) {
  ASSERT_TRUE(reporter->bind_account("usr_ana"));
  ASSERT_EQ(reporter->note(kSpace, kA, S::editing, start), S::editing);
  {
    auto entered = rt.enter();
    PresenceReporter::ensure_ticking(reporter, sink);
    PresenceReporter::ensure_ticking(reporter, sink);  // one ticker only
  }
  EXPECT_TRUE(reporter->test_ticking());
  // Ticks every 10 s: the re-send due at 45 s goes out at 50 s, the next
  // at 100 s; at 600 s the edit has faded and "none" goes out once.
  for (int t = 10; t <= 620; t += 10) tick_at(t);
  std::vector<int> times;
  for (const auto& s : sink->sent()) {
    times.push_back(
        static_cast<int>(std::chrono::floor<std::chrono::seconds>(s.at - start).count()));
  }
  std::vector<int> expected;
  for (int t = 50; t < 600; t += 50) expected.push_back(t);
  expected.push_back(600);
  EXPECT_EQ(times, expected);
  EXPECT_EQ(sink->states().back(), S::none);
  EXPECT_TRUE(reporter->end_all().empty());
  EXPECT_TRUE(reporter->test_ticking());  // it ticks on over the empty table
}

TEST_F(PresenceTicker, AnAccountChangeStartsANewTickerWhileTheOldOneEnds) {
  ASSERT_TRUE(reporter->bind_account("usr_ana"));
  ASSERT_EQ(reporter->note(kSpace, kA, S::viewing, start), S::viewing);
  auto entered = rt.enter();
  PresenceReporter::ensure_ticking(reporter, sink);
  ASSERT_TRUE(ticker_asleep_until(start + 10s));

  // A note for another account, as the engine makes it.
  sink->set_account("usr_ben");
  ASSERT_TRUE(reporter->bind_account(sink->account()));
  EXPECT_EQ(reporter->generation(), 1u);
  EXPECT_FALSE(reporter->test_ticking());
  ASSERT_EQ(reporter->note(kSpace, kB, S::viewing, start), S::viewing);
  PresenceReporter::ensure_ticking(reporter, sink);
  EXPECT_TRUE(reporter->test_ticking());
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));

  // At the next wake the old one ends without sending; the new one goes on.
  clock->advance(10s);
  ASSERT_TRUE(ticker_asleep_until(start + 20s));
  EXPECT_TRUE(sink->sent().empty());  // no "none" for the old account's file
  for (int t = 20; t <= 120; t += 10) tick_at(t);
  ASSERT_FALSE(sink->sent().empty());
  for (const auto& s : sink->sent()) EXPECT_EQ(s.report.node, kB);
}

TEST_F(PresenceTicker, TheTickerEndsWhenNobodyIsSignedInOrTheReporterIsGone) {
  ASSERT_TRUE(reporter->bind_account("usr_ana"));
  ASSERT_EQ(reporter->note(kSpace, kA, S::viewing, start), S::viewing);
  {
    auto entered = rt.enter();
    PresenceReporter::ensure_ticking(reporter, sink);
  }
  ASSERT_TRUE(ticker_asleep_until(start + 10s));
  sink->set_account(std::nullopt);
  clock->advance(10s);
  // Binding nobody resets, and so does the ticker that finds nobody.
  ASSERT_TRUE(eventually([&] { return reporter->generation() == 2; }));
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_TRUE(sink->sent().empty());
  EXPECT_FALSE(reporter->test_ticking());

  // Asleep, a ticker holds the reporter only weakly and the sink not at
  // all: both go with the reporter's owner, not at the ticker's next wake.
  sink->set_account("usr_ana");
  ASSERT_TRUE(reporter->bind_account("usr_ana"));
  {
    auto entered = rt.enter();
    PresenceReporter::ensure_ticking(reporter, sink);
  }
  ASSERT_TRUE(ticker_asleep_until(start + 20s));
  std::weak_ptr<PresenceReporter> weak = reporter;
  std::weak_ptr<FakeSink> weak_sink = sink;
  sink.reset();
  EXPECT_FALSE(weak_sink.expired());  // the reporter keeps it for its ticker
  reporter.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(weak_sink.expired());
  clock->advance(10s);
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
}

TEST_F(PresenceTicker, WithoutACurrentRuntimeNothingStartsUntilACallOnOne) {
  ASSERT_TRUE(reporter->bind_account("usr_ana"));
  PresenceReporter::ensure_ticking(reporter, sink);
  EXPECT_FALSE(reporter->test_ticking());
  EXPECT_EQ(clock->sleepers(), 0u);
  {
    auto entered = rt.enter();
    PresenceReporter::ensure_ticking(reporter, sink);
  }
  EXPECT_TRUE(reporter->test_ticking());
  EXPECT_TRUE(ticker_asleep_until(start + 10s));
}

TEST_F(PresenceTicker, AReportQueuedBehindTheLockIsDroppedByAReset) {
  sink->set_takes(3s);
  auto first = rt.spawn(PresenceReporter::report_one(reporter, sink, 0, kSpace, kA, S::viewing));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));  // the send and its limit
  auto queued = rt.spawn(PresenceReporter::report_one(reporter, sink, 0, kSpace, kB, S::viewing));
  (void)reporter->reset();
  clock->advance(3s);
  EXPECT_TRUE(first.wait().has_value());
  EXPECT_TRUE(queued.wait().has_value());  // a success that sent nothing
  ASSERT_EQ(sink->sent().size(), 1u);
  EXPECT_EQ(sink->sent()[0].report.node, kA);

  // A report of the current generation goes out.
  sink->set_takes(0s);
  EXPECT_TRUE(report_now(1, S::editing).has_value());
  EXPECT_EQ(sink->sent().size(), 2u);
}

TEST_F(PresenceTicker, ARequestWithoutAnswerFailsAfterFiveSeconds) {
  sink->set_takes(6s);
  auto report = rt.spawn(PresenceReporter::report_one(reporter, sink, 0, kSpace, kA, S::viewing));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  clock->advance(4s);
  EXPECT_FALSE(report.is_finished());
  clock->advance(1s);
  auto result = report.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
  EXPECT_EQ(result.error().to_string(), "network: presence report timed out");
  EXPECT_TRUE(sink->sent().empty());

  // The sink's own failure comes back as it is.
  sink->set_takes(0s);
  sink->set_failure(CoreError::conflict("no"));
  auto failed = report_now(0, S::viewing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "conflict: no");
}

TEST_F(PresenceTicker, AReportGivenALockWaitGivesUpWhenTheLockStaysTaken) {
  sink->set_takes(6s);
  auto first = rt.spawn(PresenceReporter::report_one(reporter, sink, 0, kSpace, kA, S::viewing));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  auto second =
      rt.spawn(PresenceReporter::report_one(reporter, sink, 0, kSpace, kB, S::editing, 3s));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 3; }));  // and its lock wait
  clock->advance(2s);
  EXPECT_FALSE(second.is_finished());
  clock->advance(1s);
  auto gave_up = second.wait();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().to_string(), "network: presence report timed out");
  clock->advance(2s);
  EXPECT_FALSE(first.wait().has_value());  // its own 5 s
  EXPECT_TRUE(sink->sent().empty());

  // A free lock is taken at once.
  sink->set_takes(0s);
  auto free =
      rt.block_on(PresenceReporter::report_one(reporter, sink, 0, kSpace, kB, S::editing, 3s));
  EXPECT_TRUE(free.has_value());
  EXPECT_EQ(sink->sent().size(), 1u);
}

TEST_F(PresenceTicker, EndingsGoOutOneAtATimeAndGoOnPastFailures) {
  sink->set_takes(1s);
  sink->set_failure(CoreError::network("down"));
  auto endings = rt.spawn(
      PresenceReporter::send_endings(reporter, sink, {{kSpace, kA}, {kSpace, kB}, {kSpace, kC}}));
  // One request at a time: each waits for the one before it.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return sink->sent().size() == static_cast<std::size_t>(i); }));
  }
  EXPECT_TRUE(endings.wait().has_value());
  EXPECT_EQ(sink->max_in_flight(), 1);
  std::vector<id::NodeId> nodes;
  for (const auto& s : sink->sent()) {
    EXPECT_EQ(s.report.state, S::none);
    nodes.push_back(s.report.node);
  }
  EXPECT_EQ(nodes, (std::vector<id::NodeId>{kA, kB, kC}));
}

}  // namespace
}  // namespace ostravane_sync::testing
