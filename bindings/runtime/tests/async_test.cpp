// The asynchronous driver over a fake core whose futures follow a script.
#include "ostravane_bindings/async.hpp"

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_bindings::testing {
namespace {

namespace asio = boost::asio;
using ostravane_testing::eventually;
using Case = InternalError::Case;

// What one poll of a fake future does.
enum class Poll {
  ReadyInline,    // wakes with READY from inside poll
  MaybeInline,    // wakes with MAYBE_READY from inside poll
  ReadyFromCore,  // wakes with READY from the core's thread
  MaybeFromCore,  // wakes with MAYBE_READY from the core's thread
  Pending,        // keeps the wake-up for the test to give
};

// One scripted future. The script, code and bytes are set by new_future, and the remaining fields
// are filled in by poll, complete and free_future while they hold g_mu. Tests look at copies taken
// with snapshot.
struct FakeFuture {
  std::deque<Poll> script;
  std::int8_t code = CALL_SUCCESS;  // what complete reports
  Bytes bytes;                      // the result, or the error buffer
  // The data value of each poll in order of arrival, so its size is also the number of polls.
  std::vector<std::uint64_t> continuation_handles;
  int completes = 0;
  int frees = 0;
  std::thread::id complete_thread;
  // Set by a Pending step together with pending_data and not cleared after use. A test waits for
  // it to become non-null and then gives the wake-up itself.
  ContinuationCallback pending_callback = nullptr;
  std::uint64_t pending_data = 0;
};

// Guards g_futures, the futures in it and g_next_future. It is not recursive, so it must not be
// held while a continuation callback runs.
std::mutex g_mu;
// Entries are not erased, so a test can still inspect a future after the driver has freed it.
std::map<std::uint64_t, FakeFuture> g_futures;
std::uint64_t g_next_future = 100;
// The core's own thread, which gives the wake-ups. Never destroyed: a
// driver thread may still be inside its post when a test ends.
asio::thread_pool& core_thread() {
  static auto* pool = new asio::thread_pool(1);
  return *pool;
}

// The caller must hold g_mu. An unknown handle makes at() throw, which ends the process when the
// caller is one of the noexcept entries below.
FakeFuture& future(std::uint64_t h) { return g_futures.at(h); }

// Takes the next step from the script under the lock, then gives the wake-up after releasing it.
// The step is copied to a local so that the future is not touched again once the lock is gone.
void poll(std::uint64_t h, ContinuationCallback callback, std::uint64_t data) noexcept {
  Poll step;
  {
    std::lock_guard lock(g_mu);
    auto& f = future(h);
    // Recorded before the script is checked, so a poll past its end is counted as well.
    f.continuation_handles.push_back(data);
    if (f.script.empty()) {
      ADD_FAILURE() << "polled past the script";
      // No wake-up follows, so a call that gets here stays unfinished after the failure is
      // recorded.
      return;
    }
    step = f.script.front();
    f.script.pop_front();
    if (step == Poll::Pending) {
      // Both values are stored under one lock, so a snapshot that shows the callback also has the
      // data that belongs to it.
      f.pending_callback = callback;
      f.pending_data = data;
      return;
    }
  }
  // The two Ready steps give FUTURE_POLL_READY and the two Maybe steps FUTURE_POLL_MAYBE_READY.
  // Pending has already returned above.
  const std::int8_t code = (step == Poll::ReadyInline || step == Poll::ReadyFromCore)
                               ? FUTURE_POLL_READY
                               : FUTURE_POLL_MAYBE_READY;
  if (step == Poll::ReadyInline || step == Poll::MaybeInline) {
    // Called before poll returns, so the driver has to cope with a wake-up that arrives while it
    // is still inside its own poll call.
    callback(data, code);
  } else {
    // Captures by copy, because poll may have returned by the time the core's thread runs this.
    asio::post(core_thread(), [=] { callback(data, code); });
  }
}

// One body for the three result kinds in the table: a ByteBuffer result carries the bytes, void
// carries nothing, and a number is the count of bytes.
template <class Raw>
Raw complete(std::uint64_t h, CallStatus* status) noexcept {
  std::lock_guard lock(g_mu);
  auto& f = future(h);
  ++f.completes;
  f.complete_thread = std::this_thread::get_id();
  if (f.code != CALL_SUCCESS) {
    // A failure travels in the status alone. The value returned next to it is an empty
    // placeholder.
    status->code = f.code;
    status->errorBuf = core_buffer(f.bytes);
    if constexpr (std::is_void_v<Raw>) {
      return;
    } else {
      return Raw{};
    }
  }
  if constexpr (std::is_same_v<Raw, ByteBuffer>) {
    return core_buffer(f.bytes);
  } else if constexpr (!std::is_void_v<Raw>) {
    // A scalar result is chosen through the length of bytes: a future made with 42 bytes completes
    // with 42.
    return static_cast<Raw>(f.bytes.size());
  }
}

void free_future(std::uint64_t h) noexcept {
  std::lock_guard lock(g_mu);
  // Counts instead of releasing, so a second free would show up as 2 rather than go unnoticed.
  ++future(h).frees;
}

// Registers the future before its handle is returned, so the handle can be polled from another
// thread at once. Numbers go up from 100 and are not reused, which keeps futures of earlier tests
// apart from new ones.
std::uint64_t new_future(std::deque<Poll> script, std::int8_t code = CALL_SUCCESS,
                         Bytes bytes = {}) {
  std::lock_guard lock(g_mu);
  const std::uint64_t h = g_next_future++;
  g_futures[h] = FakeFuture{.script = std::move(script), .code = code, .bytes = std::move(bytes)};
  return h;
}

// Returns a copy made under the lock, since the driver and the core's thread may change the future
// while a test reads it.
FakeFuture snapshot(std::uint64_t h) {
  std::lock_guard lock(g_mu);
  return future(h);
}

const EntryTable& async_table() {
  static const EntryTable table = [] {
    // Starts from the common fake table and replaces the future entries of three kinds. Polling
    // and freeing do not depend on the result type, so the kinds share those functions and differ
    // in complete alone.
    EntryTable t = fake_table();
    t.ostravane_ffi_future_poll_bytebuffer = &poll;
    t.ostravane_ffi_future_complete_bytebuffer = &complete<ByteBuffer>;
    t.ostravane_ffi_future_free_bytebuffer = &free_future;
    t.ostravane_ffi_future_poll_void = &poll;
    t.ostravane_ffi_future_complete_void = &complete<void>;
    t.ostravane_ffi_future_free_void = &free_future;
    t.ostravane_ffi_future_poll_u64 = &poll;
    t.ostravane_ffi_future_complete_u64 = &complete<std::uint64_t>;
    t.ostravane_ffi_future_free_u64 = &free_future;
    return t;
  }();
  return table;
}

Bytes text_result(std::string_view s) { return Bytes(s.begin(), s.end()); }

class Driver : public BindingsTest {
 protected:
  // A text operation on `future`, awaited from the caller's own thread.
  std::future<CallResult<std::string>> text_call(std::uint64_t f) {
    // The operation's start is a lambda that returns an already scripted handle, so the test
    // controls the future before the call begins.
    auto& e = entries();
    auto call = coreCallAsync([f] { return f; }, e.ostravane_ffi_future_poll_bytebuffer,
                              e.ostravane_ffi_future_complete_bytebuffer,
                              e.ostravane_ffi_future_free_bytebuffer, &Converter<std::string>::lift,
                              &Converter<FfiError>::lift);
    // The coroutine runs on caller_'s thread and reports through a std::future, so the test thread
    // can block in get() without holding up the resumption.
    return asio::co_spawn(caller_, std::move(call), asio::use_future);
  }
  CallResult<std::string> text_result_of(std::uint64_t f) { return text_call(f).get(); }

  // Asks a pool for its thread by running a task there. The answer identifies the pool because
  // both pools used here have a single thread.
  std::thread::id thread_of(asio::thread_pool& pool) {
    return asio::post(pool, asio::use_future([] { return std::this_thread::get_id(); })).get();
  }

  ScopedEntries table_{async_table()};
  // The awaiting side, as a host's main thread: one for the process, never
  // destroyed, since a driver may still be inside its post of the result
  // when a test ends.
  static asio::thread_pool& caller() {
    static auto* pool = new asio::thread_pool(1);
    return *pool;
  }
  asio::thread_pool& caller_ = caller();
};

TEST_F(Driver, AWakeUpFromInsidePollCompletesTheCall) {
  // The wake-up arrives before the one poll has returned. A driver that expected it only after
  // suspending would lose it and never finish.
  const auto f = new_future({Poll::ReadyInline}, CALL_SUCCESS, text_result("spc_1"));
  EXPECT_EQ(text_result_of(f), "spc_1");
  const auto done = snapshot(f);
  EXPECT_EQ(done.continuation_handles.size(), 1U);
  EXPECT_EQ(done.completes, 1);
  EXPECT_EQ(done.frees, 1);
}

TEST_F(Driver, EachPollGetsAContinuationOfItsOwnUntilReady) {
  // Two MAYBE_READY wake-ups each lead to another poll and the READY one ends the call: three
  // polls, three handles. The script mixes wake-ups from inside poll and from the core's thread.
  const auto f = new_future({Poll::MaybeInline, Poll::MaybeFromCore, Poll::ReadyFromCore},
                            CALL_SUCCESS, text_result("ok"));
  EXPECT_EQ(text_result_of(f), "ok");
  const auto done = snapshot(f);
  ASSERT_EQ(done.continuation_handles.size(), 3U);
  std::set<std::uint64_t> distinct(done.continuation_handles.begin(),
                                   done.continuation_handles.end());
  EXPECT_EQ(distinct.size(), 3U);
  // Continuation handles are odd numbers.
  for (auto h : distinct) EXPECT_EQ(h % 2, 1U);
  EXPECT_EQ(done.frees, 1);
}

TEST_F(Driver, ErrorsAndBadResultsAreReturnedAfterOneFree) {
  Bytes not_found;
  // The declared error in wire form: the number of the NotFound case in four bytes, then its
  // message.
  be32(not_found, 3);
  text(not_found, "no such node");
  Bytes trailing;  // an optional u64 with a byte too many
  // Tag 1 and the eight bytes of 7 make a complete optional of nine bytes. The tenth byte is left
  // over, so lifting must fail although the core reported success.
  trailing.push_back(1);
  be64(trailing, 7);
  trailing.push_back(0);
  struct Case_ {
    const char* name;
    std::int8_t code;
    Bytes bytes;
    CallError expected;
  };
  const Case_ cases[] = {
      {"declared error", CALL_ERROR, not_found, FfiError(FfiError::Case::NotFound, "no such node")},
      {"panic", CALL_UNEXPECTED_ERROR, text_result("boom"), InternalError::corePanic("boom")},
      {"trailing byte", CALL_SUCCESS, trailing, InternalError(Case::incompleteData)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = new_future({Poll::MaybeFromCore, Poll::ReadyInline}, c.code, c.bytes);
    auto& e = entries();
    auto call = coreCallAsync(
        [f] { return f; }, e.ostravane_ffi_future_poll_bytebuffer,
        e.ostravane_ffi_future_complete_bytebuffer, e.ostravane_ffi_future_free_bytebuffer,
        &Converter<std::optional<std::uint64_t>>::lift, &Converter<FfiError>::lift);
    auto got = asio::co_spawn(caller_, std::move(call), asio::use_future).get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.expected) << describe(got.error());
    // The free is due whichever way the call failed, be it in the status or in lifting a
    // successful result.
    EXPECT_EQ(snapshot(f).frees, 1);
    EXPECT_EQ(live_buffers(), 0U);  // the result and the error buffer were freed
  }
}

TEST_F(Driver, ScalarAndEmptyKinds) {
  auto& e = entries();
  // 42 zero bytes, whose count complete returns as the u64 result.
  const auto f = new_future({Poll::ReadyFromCore}, CALL_SUCCESS, Bytes(42));
  auto call = coreCallAsync([f] { return f; }, e.ostravane_ffi_future_poll_u64,
                            e.ostravane_ffi_future_complete_u64, e.ostravane_ffi_future_free_u64,
                            &liftSame<std::uint64_t>, &Converter<FfiError>::lift);
  EXPECT_EQ(asio::co_spawn(caller_, std::move(call), asio::use_future).get(), 42U);

  // A void call has no result to lift, so success shows as an expected that has a value.
  const auto g = new_future({Poll::ReadyInline});
  auto none = coreCallAsync([g] { return g; }, e.ostravane_ffi_future_poll_void,
                            e.ostravane_ffi_future_complete_void, e.ostravane_ffi_future_free_void,
                            &liftNothing, &Converter<FfiError>::lift);
  EXPECT_TRUE(asio::co_spawn(caller_, std::move(none), asio::use_future).get().has_value());
  EXPECT_EQ(snapshot(g).frees, 1);
}

TEST_F(Driver, NothingRunsOnTheCoresThreadAndTheCallerResumesOnItsOwn) {
  const auto core = thread_of(core_thread());
  const auto caller = thread_of(caller_);
  // Written on other threads and read after get() below, which orders the writes before the reads
  // and keeps these locals alive for as long as the coroutine uses them.
  std::thread::id lifted_on;
  std::thread::id resumed_on;
  const auto f =
      new_future({Poll::MaybeFromCore, Poll::ReadyFromCore}, CALL_SUCCESS, text_result("x"));
  auto& e = entries();
  // Wraps the real converter to note which thread lifts the result.
  auto lift = [&lifted_on](ByteBuffer b) {
    lifted_on = std::this_thread::get_id();
    return Converter<std::string>::lift(b);
  };
  auto call =
      coreCallAsync([f] { return f; }, e.ostravane_ffi_future_poll_bytebuffer,
                    e.ostravane_ffi_future_complete_bytebuffer,
                    e.ostravane_ffi_future_free_bytebuffer, lift, &Converter<FfiError>::lift);
  // An outer coroutine is needed to see where the co_await itself resumes. The call is a by-value
  // parameter, so it lives in the coroutine's frame.
  auto awaiting = [](decltype(call) c, std::thread::id* on) -> asio::awaitable<void> {
    auto r = co_await std::move(c);
    *on = std::this_thread::get_id();
    EXPECT_EQ(r, "x");
  };
  asio::co_spawn(caller_, awaiting(std::move(call), &resumed_on), asio::use_future).get();
  const auto done = snapshot(f);
  // Completing and lifting must stay off the thread that gave the wake-up, because host work there
  // would hold up the core.
  EXPECT_NE(done.complete_thread, core);
  EXPECT_NE(lifted_on, core);
  EXPECT_NE(done.complete_thread, caller);  // the driver runs on the background pool
  EXPECT_EQ(resumed_on, caller);
}

TEST_F(Driver, CancellingTheAwaitingTaskNeitherStopsNorShortensTheCall) {
  // Cancelled while the core holds a wake-up that asks for one more poll.
  const auto f = new_future({Poll::Pending, Poll::MaybeFromCore, Poll::ReadyInline}, CALL_SUCCESS,
                            text_result("whole"));
  auto& e = entries();
  auto call = coreCallAsync([f] { return f; }, e.ostravane_ffi_future_poll_bytebuffer,
                            e.ostravane_ffi_future_complete_bytebuffer,
                            e.ostravane_ffi_future_free_bytebuffer, &Converter<std::string>::lift,
                            &Converter<FfiError>::lift);
  asio::cancellation_signal signal;
  auto pending = asio::co_spawn(caller_, std::move(call),
                                asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Waits until the first poll has parked, so the cancellation surely hits a call in flight and
  // not one that has yet to start.
  ASSERT_TRUE(eventually([&] { return snapshot(f).pending_callback != nullptr; }));
  // The signal is the caller's: emitted on its executor.
  asio::post(caller_, asio::use_future([&] { signal.emit(asio::cancellation_type::all); })).get();
  // The copy lets the callback be called with g_mu released.
  const auto held = snapshot(f);
  held.pending_callback(held.pending_data, FUTURE_POLL_MAYBE_READY);
  // The full result must arrive in spite of the cancellation, not an error or an exception.
  EXPECT_EQ(pending.get(), "whole");
  const auto done = snapshot(f);
  EXPECT_EQ(done.continuation_handles.size(), 3U);
  EXPECT_EQ(done.completes, 1);
  EXPECT_EQ(done.frees, 1);
}

TEST_F(Driver, AStaleWakeUpPrintsOneLineAndResumesNothing) {
  const auto f = new_future({Poll::Pending}, CALL_SUCCESS, text_result("late"));
  auto pending = text_call(f);
  ASSERT_TRUE(eventually([&] { return snapshot(f).pending_callback != nullptr; }));
  // The handle the parked poll is waiting on. Adding 2 to it keeps it odd, so the bogus handle has
  // the form of a real one.
  const auto real = snapshot(f).pending_data;

  ::testing::internal::CaptureStdout();
  futureContinuationCallback(real + 2, FUTURE_POLL_READY);  // never registered
  const std::string line = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, "futureContinuationCallback: invalid continuation handle " +
                      std::to_string(real + 2) + "\n");
  // A zero wait only asks for the state: timeout means the call is still pending and the stray
  // wake-up did not finish it.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(snapshot(f).completes, 0);

  auto snap = snapshot(f);
  snap.pending_callback(snap.pending_data, FUTURE_POLL_READY);
  EXPECT_EQ(pending.get(), "late");

  // A handle already used is just as stale.
  ::testing::internal::CaptureStdout();
  // The genuine wake-up above has used up this handle. Delivering it again must leave the count of
  // completes at 1.
  futureContinuationCallback(real, FUTURE_POLL_READY);
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(snapshot(f).completes, 1);
}

TEST_F(Driver, AThousandCallsInFlightAllEndAndLeaveTheMapEmpty) {
  // The map is shared by the whole process, so the test compares with its size at the start and
  // not with zero.
  const std::size_t before = futureContinuationHandleMap().size();
  constexpr int kCalls = 1000;
  std::vector<std::uint64_t> futures;
  std::vector<std::future<CallResult<std::string>>> results;
  for (int i = 0; i < kCalls; ++i) {
    futures.push_back(new_future({Poll::Pending, Poll::ReadyInline}, CALL_SUCCESS,
                                 text_result(std::to_string(i))));
    results.push_back(text_call(futures.back()));
  }
  // A waiting call holds one entry, so the map grows by exactly 1000 when all calls are in flight
  // together.
  ASSERT_TRUE(eventually([&] { return futureContinuationHandleMap().size() == before + kCalls; }));
  // The core wakes them all from its thread, each to be polled once more.
  for (auto f : futures) {
    auto snap = snapshot(f);
    asio::post(core_thread(), [snap] { snap.pending_callback(snap.pending_data, 1); });
  }
  // Each future carries its own index as text, so a wake-up delivered to the wrong call would show
  // as a wrong result.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i].get(), std::to_string(i));
  EXPECT_EQ(futureContinuationHandleMap().size(), before);
  for (auto f : futures) EXPECT_EQ(snapshot(f).frees, 1);
}

// ---- Work run on another executor -------------------------------------------

// A wait that ends when the test opens it and knows nothing of cancellation.
class Latch {
 public:
  // Suspends by storing the completion handler instead of calling it. No cancellation handler is
  // installed in the slot, so a signal cannot end this wait.
  asio::awaitable<void> wait() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          open_ = [handler = std::move(handler)]() mutable {
            // The executor is fetched in a statement of its own, before the handler is moved into
            // post and can no longer be asked for it.
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
          };
        },
        asio::use_awaitable);
  }
  // True from the moment wait() has stored its handler until open() takes it out.
  bool waiting() const { return static_cast<bool>(open_); }
  // Queues the waiting work's resumption on its executor.
  void open() { std::exchange(open_, nullptr)(); }

 private:
  // Empty while nobody waits, and calling it then is undefined, so waiting() must hold before
  // open(). The handler can be moved but not copied, hence the move-only wrapper.
  std::move_only_function<void()> open_;
};

// Both sides are io_contexts this thread runs a step at a time, so that
// the order in which the work's end, the awaiting side's resumption and
// anything the cancellation queued run is the test's.
class RunOn : public ::testing::Test {
 protected:
  // The work runs on target_ and the task awaiting it on caller_.
  asio::io_context target_;
  asio::io_context caller_;
};

TEST_F(RunOn, AnAwaitingTaskCancelledAroundTheWorksEndGetsItsOutcomeAtHome) {
  for (const bool cancel_first : {true, false}) {
    SCOPED_TRACE(cancel_first ? "cancelled before the work's end is queued"
                              : "cancelled after the work's end is queued");
    Latch latch;
    bool work_ended = false;
    std::optional<asio::cancellation_type> seen;
    auto work = [](Latch& latch, bool* ended,
                   std::optional<asio::cancellation_type>* seen) -> asio::awaitable<std::string> {
      co_await latch.wait();
      // Read after the latch has opened. In both orders the signal has been emitted by then, so a
      // cancellation passed on to the work would be visible here.
      seen->emplace((co_await asio::this_coro::cancellation_state).cancelled());
      *ended = true;
      co_return "done";
    };
    std::optional<std::string> got;
    // Takes what it needs as parameters and captures nothing, since a coroutine's frame keeps its
    // parameters but not the closure's captures.
    auto awaiting = [](asio::io_context::executor_type target, asio::awaitable<std::string> w,
                       std::optional<std::string>* got) -> asio::awaitable<void> {
      got->emplace(co_await runOn(target, std::move(w)));
    };
    asio::cancellation_signal signal;
    bool finished = false;
    asio::co_spawn(caller_, awaiting(target_.get_executor(), work(latch, &work_ended, &seen), &got),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                     EXPECT_FALSE(e);
                     finished = true;
                   }));
    // poll() runs what is ready and returns without blocking. The caller has to go first, as it is
    // what queues the work on the target.
    caller_.poll();  // the awaiting task starts the work
    target_.poll();  // which waits at the latch
    ASSERT_TRUE(latch.waiting());

    // The signal is the caller's: emitted on its executor.
    auto cancel = [&] {
      asio::post(caller_, [&] { signal.emit(asio::cancellation_type::all); });
      caller_.poll();
    };
    if (cancel_first) {
      cancel();
      latch.open();
    } else {
      latch.open();
      cancel();
    }
    // The target runs only until the work has ended: what else is queued
    // there runs after the awaiting side has resumed and let go of its
    // frame.
    while (!work_ended && target_.poll_one() > 0) {
    }
    ASSERT_TRUE(work_ended);
    // The work has ended but caller_ has not run since, so a value here would mean the awaiting
    // task resumed on the target.
    EXPECT_FALSE(got) << "resumed on the work's executor";
    caller_.poll();
    // An io_context that has run out of work is stopped, and poll() does nothing until it is
    // restarted.
    target_.restart();
    target_.poll();

    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "done");
    EXPECT_TRUE(finished);
    // Holds only if the work recorded a state at all and that state was none. An empty optional
    // does not compare equal.
    EXPECT_EQ(seen, asio::cancellation_type::none)
        << "the work saw the awaiting task's cancellation";
    caller_.restart();
    target_.restart();
  }
}

TEST_F(RunOn, TheWorksExceptionIsRethrownToTheAwaitingTask) {
  // The co_return is never reached, but it makes the lambda a coroutine. Without it the exception
  // would leave the call fails() itself and not the awaited work.
  auto fails = []() -> asio::awaitable<void> {
    throw std::runtime_error("disk gone");
    co_return;
  };
  auto awaiting = [](asio::io_context::executor_type target,
                     asio::awaitable<void> w) -> asio::awaitable<std::string> {
    try {
      co_await runOn(target, std::move(w));
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  auto out = asio::co_spawn(caller_, awaiting(target_.get_executor(), fails()), asio::use_future);
  // Steps both contexts until the result is there or neither has anything left to run, so a lost
  // exception ends the loop instead of hanging the test.
  while (out.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         caller_.poll() + target_.poll() > 0) {
  }
  // Must hold before get(), which would otherwise block with nobody running the contexts.
  ASSERT_EQ(out.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(out.get(), "disk gone");
}

}  // namespace
}  // namespace ostravane_bindings::testing
