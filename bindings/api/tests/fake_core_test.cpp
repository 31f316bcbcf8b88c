// FakeCore: scripting, the call log, gates, answers on the pool, events
// from its own thread, and its maker.

#include "ostravane_bindings/fake_core.hpp"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"

namespace ostravane_bindings {
namespace {

namespace asio = boost::asio;
using ostravane_ffi::FfiNode;
using ostravane_testing::eventually;

// std::get throws when the error holds another alternative, so using this helper also asserts that
// the failure came as an FfiError.
FfiError error_of(const CallError& e) { return std::get<FfiError>(e); }

// A caller's executor on a thread of its own, as the main executor is.
class Caller {
 public:
  // The thread enters io_.run() at once, which is sound because io_ and work_ are declared before
  // thread_ and so are already built.
  Caller() : thread_([this] { io_.run(); }) {}
  ~Caller() {
    // The guard must go before the join: while it stands, run() does not return even with nothing
    // queued, and the join would wait forever.
    work_.reset();
    thread_.join();
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> a) {
    // co_spawn hands the coroutine to io_, so its body runs on thread_ while the test thread waits
    // on the future, which carries the result or the exception.
    return asio::co_spawn(io_, std::move(a), asio::use_future);
  }
  asio::io_context& io() { return io_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  // The declaration order is needed: context, then guard, then the thread that runs the context.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// Scripts one operation in three ways and calls it four times with different arguments, so each
// call shows which source answered it.
TEST(FakeCore, QueuedAnswersGoFirstThenTheHandlerThenTheDefault) {
  FakeCore core;
  FfiNode node;
  node.id = "nd_1";
  core.ops.list_children.answer(std::vector<FfiNode>{node});
  // The queue takes failures as well as values, and its order alone decides who gets them: the
  // second call gets this one whatever its arguments are.
  core.ops.list_children.answer(
      std::unexpected(CallError(FfiError(FfiError::Case::NotFound, "gone"))));

  auto first = core.list_children("sp_1", "nd_0");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1U);
  EXPECT_EQ((*first)[0].id, "nd_1");
  auto second = core.list_children("sp_1", "nd_2");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(error_of(second.error()).kind(), FfiError::Case::NotFound);

  // Unscripted: a call that can fail fails with Other naming the operation.
  auto third = core.list_children("sp_1", "nd_3");
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(error_of(third.error()).kind(), FfiError::Case::Other);
  EXPECT_NE(error_of(third.error()).message().find("list_children"), std::string::npos);

  // Set once the queue is used up, so the fourth call can be answered by the handler alone;
  // building the id from both arguments shows that they arrive in order.
  core.ops.list_children.handle([](const std::string& space, const std::string& parent) {
    FfiNode n;
    n.id = space + "/" + parent;
    return CallResult<std::vector<FfiNode>>(std::vector<FfiNode>{n});
  });
  auto fourth = core.list_children("sp_9", "nd_4");
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ((*fourth)[0].id, "sp_9/nd_4");

  // Every call, with its arguments, views kept as strings.
  auto calls = core.ops.list_children.calls();
  ASSERT_EQ(calls.size(), 4U);
  // Index 1 is the call that was answered with NotFound, so a failed call is logged like a
  // successful one.
  EXPECT_EQ(calls[1], std::make_tuple(std::string("sp_1"), std::string("nd_2")));
  EXPECT_EQ(calls[3], std::make_tuple(std::string("sp_9"), std::string("nd_4")));
  // Each operation keeps its own log, so four calls of list_children leave the count of spaces at
  // zero.
  EXPECT_EQ(core.ops.spaces.count(), 0U);
}

// These operations have no error in their result type, so an unscripted call has nothing to report
// and falls back to an absent, false or default value.
TEST(FakeCore, AnUnscriptedCallThatCannotFailGivesTheEmptyValue) {
  FakeCore core;
  EXPECT_EQ(core.current_user(), std::nullopt);
  EXPECT_FALSE(core.share_presence());
  EXPECT_EQ(core.transfer_settings(), ostravane_ffi::FfiTransferSettings{});
  EXPECT_EQ(core.take_stopped_upload("/staged/a"), std::nullopt);
  core.logout();
  EXPECT_EQ(core.ops.logout.count(), 1U);
  EXPECT_EQ(core.ops.take_stopped_upload.calls()[0], std::make_tuple(std::string("/staged/a")));
}

// Awaits `call` and notes whether it resumed on the thread `caller`.
template <class T>
asio::awaitable<T> await_on(asio::awaitable<T> call, std::thread::id caller,
                            std::atomic<bool>* on_caller) {
  // The thread is compared after the co_await, so the flag tells where the coroutine went on, not
  // where it was started.
  T r = co_await std::move(call);
  *on_caller = std::this_thread::get_id() == caller;
  co_return r;
}

TEST(FakeCore, AGatedCallCompletesAfterItsGateOpensOnAPoolThread) {
  FakeCore core;
  // Declared after core, so it is destroyed first and its thread is joined while the fake still
  // exists.
  Caller caller;
  // Both flags are atomic because the handler and the coroutine write them on threads other than
  // the test's.
  std::atomic<bool> on_pool{false};
  std::atomic<bool> on_caller{true};
  core.ops.pull.handle([&](const std::string& space) -> CallResult<std::uint64_t> {
    // target() gives null if the pool's executor is of another type, so this line relies on the
    // fake's default pool being an asio::thread_pool.
    on_pool = core.pool().target<asio::thread_pool::executor_type>()->running_in_this_thread();
    return space == "sp_1" ? 41U : 0U;
  });
  // Closed before the call is made; closing it later could let the answer through before the test
  // looks.
  core.ops.pull.gate().close();

  // Logged when called, before anything awaits it.
  auto call = core.pull("sp_1");
  EXPECT_EQ(core.ops.pull.calls(), std::vector{std::make_tuple(std::string("sp_1"))});

  auto done = caller.start(await_on(std::move(call), caller.id(), &on_caller));
  // Wait for the answer to reach the gate first. Without this, the timeout below could merely mean
  // that the call had not started yet.
  ASSERT_TRUE(eventually([&] { return core.ops.pull.gate().waiting() == 1; }));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  core.ops.pull.gate().open();
  // get() returns after the coroutine has finished, so both flags have their final values when
  // they are checked.
  auto r = done.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 41U);
  EXPECT_TRUE(on_pool) << "the answer was made off the host pool";
  EXPECT_TRUE(on_caller) << "the caller resumed off its own executor";
}

// A test may end while an answer is still queued on the pool, or waits at
// its gate: the fake goes first, the pool runs the answer afterwards. Both
// executors are run by hand here, so the answer runs only once the fake is
// gone; it then gets the unscripted answer, and the handler (whose state
// may be gone too) is not run.
TEST(FakeCore, AnAnswerStillOnItsWayWhenTheFakeGoesIsTheUnscriptedOne) {
  for (const bool gated : {false, true}) {
    SCOPED_TRACE(gated ? "waiting at the closed gate" : "queued on the pool");
    asio::io_context pool;
    asio::io_context caller;
    // Held by pointer so that the test can destroy the fake in the middle of a call, while both
    // executors live on.
    auto core = std::make_unique<FakeCore>(pool.get_executor());
    std::atomic<int> handled{0};
    core->ops.pull.handle([&](const std::string&) -> CallResult<std::uint64_t> {
      ++handled;
      return 41U;
    });
    if (gated) core->ops.pull.gate().close();

    auto done = asio::co_spawn(caller, core->pull("sp_1"), asio::use_future);
    caller.poll();  // up to the hand-over to the pool
    if (gated) {
      // In the gated round the pool carries the answer as far as the gate. In the other round the
      // pool is not run here, so the answer is still queued when the fake goes.
      pool.poll();
      ASSERT_EQ(core->ops.pull.gate().waiting(), 1U);
    }
    core.reset();
    // The pool goes first, as it makes the answer that the caller's executor then resumes with;
    // the other way round the future would not be ready.
    pool.poll();
    caller.poll();

    // Checked without blocking, since no thread runs either executor and get() on an unfinished
    // future would hang the test.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(error_of(r.error()).kind(), FfiError::Case::Other);
    EXPECT_NE(error_of(r.error()).message().find("pull"), std::string::npos);
    EXPECT_EQ(handled, 0);
  }
}

TEST(FakeCore, AnUnscriptedAsynchronousCallFailsNamingTheOperation) {
  FakeCore core;
  Caller caller;
  auto r = caller.start(core.delete_node("sp_1", "nd_1")).get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(error_of(r.error()).kind(), FfiError::Case::Other);
  EXPECT_NE(error_of(r.error()).message().find("delete_node"), std::string::npos);
  // A queued answer of an operation without a result.
  core.ops.delete_node.answer(CallResult<void>{});
  // A result of void has no value to compare, so success is all there is to check. The count below
  // includes the earlier, unscripted call.
  EXPECT_TRUE(caller.start(core.delete_node("sp_1", "nd_2")).get().has_value());
  EXPECT_EQ(core.ops.delete_node.count(), 2U);
}

// One object takes both the core's events and the chat's, so a single list shows their order
// relative to each other.
struct Recorder : ostravane_ffi::FfiDelegate, ostravane_ffi::FfiChatListener {
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  // Both vectors grow under one lock, so entry i of threads is the thread that delivered entry i
  // of seen.
  void note(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
    threads.push_back(std::this_thread::get_id());
  }
  void space_changed(std::string_view s) override { note("space " + std::string(s)); }
  void content_superseded(const ostravane_ffi::FfiSupersede&) override { note("superseded"); }
  void transfer_progress(std::string_view, std::uint64_t, std::uint64_t) override {
    note("progress");
  }
  void signed_out() override { note("signed out"); }
  void spaces_changed() override { note("spaces"); }
  void presence_changed(std::string_view, std::string_view) override { note("presence"); }
  void shelf_changed(std::string_view) override { note("shelf"); }
  void on_event(std::string_view name, std::string_view data) override {
    note(std::string(name) + " " + std::string(data));
  }
};

TEST(FakeCore, EventsComeInOrderFromItsOwnThread) {
  auto recorder = std::make_shared<Recorder>();
  FakeCore core(std::nullopt, nullptr, recorder);
  EXPECT_EQ(core.delegate(), recorder);
  core.fire([](ostravane_ffi::FfiDelegate& d) { d.space_changed("sp_1"); });
  core.chat(recorder, "text", "{\"t\":\"hi\"}");
  core.fire([](ostravane_ffi::FfiDelegate& d) { d.signed_out(); });
  // The test reads the recorder's vectors without taking its mutex, so every queued event must
  // have been delivered before this point.
  core.settle();
  EXPECT_EQ(recorder->seen,
            (std::vector<std::string>{"space sp_1", "text {\"t\":\"hi\"}", "signed out"}));
  // The chat event is included here: it comes from the same thread as the delegate's events, which
  // is what keeps the three in order.
  for (auto id : recorder->threads) EXPECT_EQ(id, core.event_thread());
  EXPECT_NE(core.event_thread(), std::this_thread::get_id());
}

TEST(FakeCoreMaker, RecordsWhatItIsGivenAndCanFireWhileMaking) {
  FakeCoreMaker maker;
  EXPECT_EQ(maker.start_logging("/data/Logs", "app", std::nullopt), "/data/Logs/app.log");
  // The first start settles the log's path. A later one with another directory and name gets that
  // same path back, yet is still recorded with its own filter.
  EXPECT_EQ(maker.start_logging("/other", "ext", "debug"), "/data/Logs/app.log");
  ASSERT_EQ(maker.log_starts().size(), 2U);
  EXPECT_EQ(maker.log_starts()[1].filter, std::optional<std::string>("debug"));

  // Applies to the next make only: the one after it succeeds without any reset.
  maker.fail_next(FfiError(FfiError::Case::Io, "no data directory"));
  auto failed = maker.make("http://127.0.0.1:1", "/data", nullptr, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_of(failed.error()).kind(), FfiError::Case::Io);
  EXPECT_EQ(maker.core(), nullptr);

  auto recorder = std::make_shared<Recorder>();
  // The script is in place on the new core before the test holds it, as the anchor call below
  // shows by answering 7.
  maker.prepare([](FakeCore& core) { core.ops.anchor.answer(7U); });
  maker.fire_while_making([](ostravane_ffi::FfiDelegate& d) { d.spaces_changed(); });
  auto made = maker.make("http://127.0.0.1:2", "/data", nullptr, recorder);
  ASSERT_TRUE(made.has_value());
  // Delivered before make returned.
  EXPECT_EQ(recorder->seen, std::vector<std::string>{"spaces"});
  EXPECT_EQ((*made)->anchor("sp_1"), CallResult<std::uint64_t>(7U));
  EXPECT_EQ(maker.core().get(), made->get());
  // The failed attempt is recorded too, at index 0, so the successful one is at index 1.
  ASSERT_EQ(maker.made().size(), 2U);
  EXPECT_EQ(maker.made()[1].server_url, "http://127.0.0.1:2");
  EXPECT_EQ(maker.made()[1].delegate, recorder);
}

TEST(FakeCancel, AnswersFromItsFlagOnEveryThreadWithoutACoreObject) {
  auto cancel = std::make_shared<fake::Cancel>();
  std::shared_ptr<FfiCancel> as_core = cancel;
  // This flag lives on the host side with no core object behind it, so its handle is 0.
  EXPECT_EQ(as_core->handle(), 0U);
  EXPECT_FALSE(as_core->isCancelled());
  // Set through the interface on another thread and joined before it is read, so the change must
  // show in the same shared object.
  std::thread([as_core] { as_core->cancel(); }).join();
  EXPECT_TRUE(cancel->isCancelled());
  as_core->cancel();  // again: still set
  EXPECT_TRUE(as_core->isCancelled());
}

}  // namespace
}  // namespace ostravane_bindings
