// The session over FakeCore, with its events on a thread main executor:
// what creation hands on, signing in and out, and how the bridge delivers
// the core's events to observers.

#include "ostravane_kit/session.hpp"

#include <stdlib.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"
#include "session_support.hpp"

namespace ostravane_kit {
namespace {

namespace asio = boost::asio;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_bindings::FakeCoreMaker;
using ostravane_ffi::FfiDelegate;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiSupersede;
using ostravane_ffi::FfiUser;
using ostravane_platform::MainExecutor;
using ostravane_platform::ThreadMainExecutor;
using ostravane_testing::eventually;

constexpr const char* kServer = "https://ostravane.example";

FfiUser ada() { return FfiUser{"usr_1", "ada@example.com", "Ada", false}; }

// What observers were told, by every observer of a test, in order.
class Journal {
 public:
  // Being off the main executor is counted here and not asserted, since the call may come from any
  // thread; a test checks off_main() afterwards. The lock covers the lines and the count together.
  void add(std::string line, bool on_main) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    if (!on_main) ++off_main_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::size_t size() const {
    std::lock_guard guard(lock_);
    return lines_.size();
  }
  int off_main() const {
    std::lock_guard guard(lock_);
    return off_main_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  int off_main_ = 0;
};

// Writes every operation it receives as a line, prefixed with its name.
class RecordingObserver : public SessionObserver {
 public:
  // The journal and the executor are kept by reference, so both must outlive the observer; the
  // tests pass the fixture's own.
  RecordingObserver(std::string name, Journal& journal, MainExecutor& main)
      : name_(std::move(name)), journal_(journal), main_(main) {}

  void space_changed(const std::string& space_id) override { note("space_changed " + space_id); }
  void content_superseded(const FfiSupersede& info) override {
    note("content_superseded " + info.space_id + " " + info.node_id + " " + info.name + " " +
         info.your_version_id + " " + info.new_version_id + " " + info.by.display_name);
  }
  void transfer_progress(const std::string& node_id, std::uint64_t done,
                         std::uint64_t total) override {
    note("transfer_progress " + node_id + " " + std::to_string(done) + " " + std::to_string(total));
  }
  void spaces_changed() override { note("spaces_changed"); }
  void signed_out() override { note("signed_out"); }
  void presence_changed(const std::string& space_id, const std::string& node_id) override {
    note("presence_changed " + space_id + " " + node_id);
  }
  void shelf_changed(const std::string& space_id) override { note("shelf_changed " + space_id); }

 private:
  // is_current() has to be asked here, on the thread that makes the call. An empty name leaves out
  // the prefix, which lets the lines be compared directly with kAllSeven.
  void note(const std::string& what) {
    journal_.add(name_.empty() ? what : name_ + ": " + what, main_.is_current());
  }
  std::string name_;
  Journal& journal_;
  MainExecutor& main_;
};

// Implements one operation only.
class ProgressOnly : public SessionObserver {
 public:
  explicit ProgressOnly(Journal& journal) : journal_(journal) {}
  void transfer_progress(const std::string& node_id, std::uint64_t, std::uint64_t) override {
    // Passes true without looking at the thread, so off_main() says nothing about this observer's
    // calls.
    journal_.add("progress " + node_id, true);
  }

 private:
  Journal& journal_;
};

// Every delegate event once, in the delegate's order, with arguments that
// die (or change) as soon as the call returns.
void fire_all_seven(FfiDelegate& d) {
  d.space_changed(std::string("sp_1"));
  FfiSupersede info{"sp_1",  "nd_2",  "cut.mov",
                    "ver_3", "ver_4", FfiUser{"usr_5", "b@x", "Bo", false}};
  d.content_superseded(info);
  // A bridge that held on to a reference would deliver these later values, where kAllSeven expects
  // "cut.mov" and "Bo".
  info.name = "changed after the call";
  info.by.display_name = "nobody";
  d.transfer_progress(std::string("nd_2"), 5, 10);
  d.signed_out();
  d.spaces_changed();
  d.presence_changed(std::string("sp_1"), std::string("nd_2"));
  d.shelf_changed(std::string("sp_6"));
}

// Tied to the order and arguments in fire_all_seven() and to the wording in RecordingObserver; a
// change to either must be made here as well.
const std::vector<std::string> kAllSeven = {
    "space_changed sp_1",
    "content_superseded sp_1 nd_2 cut.mov ver_3 ver_4 Bo",
    "transfer_progress nd_2 5 10",
    "signed_out",
    "spaces_changed",
    "presence_changed sp_1 nd_2",
    "shelf_changed sp_6",
};

// Runs a session over a FakeCore, with a thread of its own as the main executor. An event goes
// from the fake core's thread to the session's delegate, is posted to main_, and there reaches the
// observers, which write to journal_. Most helpers act on session_ or on the core made last, so a
// test assigns session_ from make() first.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { before_ = MainExecutor::install(main_); }
  ~SessionTest() override {
    // The session goes while its main executor is still running. Only then is the executor stopped
    // and the previously installed one put back, since the installation is process-wide.
    session_.reset();
    main_->stop();
    MainExecutor::install(before_);
  }

  // Only returns the session; the caller stores it in session_, which add() relies on. Passing
  // maker_ is what puts a FakeCore under the session. A failed creation is recorded as a test
  // failure and gives null.
  std::shared_ptr<OstravaneSession> make(
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens = std::make_shared<MemoryTokenStore>()) {
    auto made = OstravaneSession::make(kServer, data_.path(), std::move(tokens), maker_);
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }

  // The delegate the session gave its core.
  FfiDelegate& delegate() { return *maker_.made().back().delegate; }
  FakeCore& core() { return *maker_.core(); }

  // Runs `fn` on the main executor and waits for it.
  void on_main(std::function<void()> fn) { testing::on_main(*main_, std::move(fn)); }

  // Holds the main executor until the returned promise is set, so that
  // events queue up behind it.
  std::shared_ptr<std::promise<void>> hold_main() {
    // The posted task blocks the executor's thread until the promise is set. Calling on_main(),
    // add() or drain() before that would leave the test waiting behind its own hold. share() makes
    // the future copyable, and with it the lambda that captures it.
    auto release = std::make_shared<std::promise<void>>();
    main_->post([future = release->get_future().share()] { future.wait(); });
    return release;
  }

  void add(const std::shared_ptr<SessionObserver>& observer) {
    // add_observer() insists on the main executor, so the call is sent there; once this returns,
    // the observer is registered.
    on_main([&] { session_->add_observer(observer); });
  }

  // Waits until the main executor has run everything posted so far.
  void drain() {
    // An empty task that is waited for: as the executor works in order, everything posted earlier
    // has run when it returns.
    on_main([] {});
  }

  // Fires `event` from the fake core's thread and waits until the bridge
  // has taken it; delivered() also waits for the main executor's tasks.
  void fired(std::function<void(FfiDelegate&)> event) {
    core().fire(std::move(event));
    // Waits for the fake core's side only, so this works while the main executor is held.
    // delivered() would block there, because it drains as well.
    core().settle();
  }
  void delivered(std::function<void(FfiDelegate&)> event) {
    fired(std::move(event));
    drain();
  }

  template <class T>
  CallResult<T> run(ostravane_bindings::AsyncResult<T> op) {
    return testing::run(pool_, std::move(op));
  }

  std::shared_ptr<ThreadMainExecutor> main_ = std::make_shared<ThreadMainExecutor>();
  std::shared_ptr<MainExecutor> before_;
  ostravane_testing::TempDir data_{"ostravane-session"};
  asio::thread_pool pool_{2};
  // Built on pool_'s executor, so pool_ has to stay declared above it, to be constructed earlier
  // and destroyed later.
  FakeCoreMaker maker_{pool_.get_executor()};
  std::shared_ptr<OstravaneSession> session_;
  Journal journal_;
};

TEST_F(SessionTest, CreationHandsOnTheLogAndTheCoresArguments) {
  ostravane_testing::XdgHome xdg;
  struct Row {
    std::string identifier;
    const char* filter;  // OSTRAVANE_LOG, unset when null
    std::string name;
  };
  // The log's name is whatever follows the identifier's last dot: "FileProvider" in the first row,
  // and all of "Ostravane" in the second, which has no dot. An empty identifier, or one that ends
  // in a dot, leaves nothing and falls back to "ostravane".
  const Row rows[] = {
      {"ostravane.Ostravane.FileProvider", "debug,ostravane_sync=trace", "FileProvider"},
      {"Ostravane", "", "Ostravane"},
      {"", nullptr, "ostravane"},
      {"ostravane.Ostravane.", nullptr, "ostravane"},
  };
  for (const auto& row : rows) {
    ostravane_platform::BundleInfo::install({.identifier = row.identifier});
    // Tests the pointer and not the text: the second row sets the variable to an empty string,
    // which must arrive as an empty filter and not as an absent one.
    if (row.filter) {
      ::setenv("OSTRAVANE_LOG", row.filter, 1);
    } else {
      ::unsetenv("OSTRAVANE_LOG");
    }
    auto tokens = std::make_shared<MemoryTokenStore>();
    session_ = make(tokens);
    ASSERT_TRUE(session_);

    // The maker keeps a record for every session made, so the current row's is the last.
    const auto log = maker_.log_starts().back();
    EXPECT_EQ(log.dir, (data_.path() / "Logs").string());
    EXPECT_EQ(log.name, row.name);
    EXPECT_EQ(log.filter, row.filter ? std::optional<std::string>(row.filter) : std::nullopt);

    const auto made = maker_.made().back();
    EXPECT_EQ(made.server_url, kServer);
    EXPECT_EQ(made.data_dir, data_.path().string());
    // Compares pointers: the core must get the very store that was passed in.
    EXPECT_EQ(made.tokens, tokens);
    EXPECT_NE(dynamic_cast<DelegateBridge*>(made.delegate.get()), nullptr);
    EXPECT_EQ(&session_->core(), maker_.core().get());
    EXPECT_EQ(session_->server_url(), kServer);
  }
  ::unsetenv("OSTRAVANE_LOG");
  // The bundle information and the environment variable belong to the whole process, so both are
  // reset for the tests that follow.
  ostravane_platform::BundleInfo::install({});
  // The configuration's folder, whatever the session was made with.
  EXPECT_EQ(OstravaneSession::log_directory(), OstravaneConfig::data_directory() / "Logs");
  EXPECT_NE(OstravaneSession::log_directory(), data_.path() / "Logs");
}

TEST_F(SessionTest, AFailingCoreCreationGivesItsErrorAndNoSessionAfterTheLogStarted) {
  const FfiError refused(FfiError::Case::Invalid, "invalid: server URL");
  maker_.fail_next(CallError(refused));
  // Calls the session's own make() because the fixture's helper would report the expected failure
  // as a test failure.
  auto made =
      OstravaneSession::make(kServer, data_.path(), std::make_shared<MemoryTokenStore>(), maker_);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(std::get<FfiError>(made.error()), refused);
  // One log start although no core came of it: the log is started before the core is created.
  EXPECT_EQ(maker_.log_starts().size(), 1u);
}

TEST_F(SessionTest, EachEventReachesItsOperationOnTheMainExecutorWithItsArgumentsCopied) {
  session_ = make();
  auto observer = std::make_shared<RecordingObserver>("", journal_, *main_);
  add(observer);
  // The events queue behind a held main executor, so the tasks run after
  // the fake has dropped or changed every argument.
  auto release = hold_main();
  fired(fire_all_seven);
  release->set_value();
  drain();
  EXPECT_EQ(journal_.lines(), kAllSeven);
  EXPECT_EQ(journal_.off_main(), 0);
}

TEST_F(SessionTest, AnEventFiredWhileTheCoreIsMadeIsDropped) {
  maker_.fire_while_making([](FfiDelegate& d) { d.space_changed("sp_early"); });
  session_ = make();
  auto observer = std::make_shared<RecordingObserver>("", journal_, *main_);
  add(observer);
  // This second event shows that the bridge and the observer work, so the missing "sp_early" was
  // dropped and not lost along with everything else.
  delivered([](FfiDelegate& d) { d.space_changed("sp_late"); });
  EXPECT_EQ(journal_.lines(), std::vector<std::string>{"space_changed sp_late"});
}

TEST_F(SessionTest, EventsFromFourThreadsAllArriveOnTheMainExecutorEachThreadInOrder) {
  session_ = make();
  auto observer = std::make_shared<RecordingObserver>("", journal_, *main_);
  add(observer);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Calls the delegate directly, because core().fire() would send every event through the fake
    // core's own thread and there would be no competing callers.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        delegate().transfer_progress("t" + std::to_string(t), i, kEach);
    });
  }
  for (auto& thread : threads) thread.join();
  // The joined threads have made all their calls, so one drain is enough for all 2000 lines.
  drain();
  const auto lines = journal_.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(journal_.off_main(), 0);
  // Holds the number expected next from each thread, starting at 0. Lines of different threads may
  // interleave freely; only the order within a thread is checked.
  std::map<std::string, int> next;
  for (const auto& line : lines) {
    // "transfer_progress " is 18 characters long, so "transfer_progress t2 37 500" gives "t2" here
    // and 37 from position 21, where stoi stops at the space. This holds only while thread numbers
    // have a single digit.
    const auto node = line.substr(18, 2);  // "transfer_progress tN i N"
    const int done = std::stoi(line.substr(21));
    EXPECT_EQ(done, next[node]) << line;
    next[node] = done + 1;
  }
}

// Counts the blocks a counting allocator holds, so that a test can see a
// control block kept only by weak references go.
std::atomic<int> live_blocks = 0;
// allocate_shared rebinds the allocator to an internal type that holds the object and its control
// block together, so one observer counts as one block. The counter stands outside the template so
// that every rebound version shares it.
template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  // Rebinding converts one instantiation into another, which is what this constructor is for.
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    ++live_blocks;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --live_blocks;
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingAllocator<U>&) const {
    // The allocator has no state, so memory from one instance can be released through another.
    return true;
  }
};

TEST_F(SessionTest, ObserversAreHeldWeaklyOnceEachAndReAddingMovesToTheEnd) {
  session_ = make();
  auto a = std::make_shared<RecordingObserver>("a", journal_, *main_);
  auto b = std::make_shared<RecordingObserver>("b", journal_, *main_);
  add(a);
  add(b);
  // The list was a, b; adding `a` again must leave b, a, with a single entry for `a`.
  add(a);
  delivered([](FfiDelegate& d) { d.signed_out(); });
  EXPECT_EQ(journal_.lines(), (std::vector<std::string>{"b: signed_out", "a: signed_out"}));

  // Released: skipped in delivery, and its entry goes at the next add.
  live_blocks = 0;
  auto c = std::allocate_shared<RecordingObserver>(CountingAllocator<RecordingObserver>(), "c",
                                                   journal_, *main_);
  add(c);
  // Destroys the observer, since the list does not own it. Its memory is one block with the
  // control block, so the count stays at 1 for as long as a weak reference remains.
  c.reset();
  EXPECT_EQ(live_blocks, 1) << "the list's weak entry keeps the control block";
  delivered([](FfiDelegate& d) { d.spaces_changed(); });
  EXPECT_EQ(journal_.lines().back(), "a: spaces_changed");
  // Two lines from signed_out and two from spaces_changed; the released `c` added none.
  EXPECT_EQ(journal_.size(), 4u);
  add(b);
  EXPECT_EQ(live_blocks, 0) << "pruned when another observer was added";
}

TEST_F(SessionTest, AnObserverReleasedBetweenTheEventAndItsTaskIsSkipped) {
  session_ = make();
  auto a = std::make_shared<RecordingObserver>("a", journal_, *main_);
  auto b = std::make_shared<RecordingObserver>("b", journal_, *main_);
  add(a);
  add(b);
  auto release = hold_main();
  fired([](FfiDelegate& d) { d.shelf_changed("sp_1"); });
  // The event has been taken but its task is still waiting behind the hold. The weak references
  // are resolved when the task runs, so `a` is already gone by then and `b` still gets its call.
  a.reset();
  release->set_value();
  drain();
  EXPECT_EQ(journal_.lines(), std::vector<std::string>{"b: shelf_changed sp_1"});
}

TEST_F(SessionTest, AnObserverAddedDuringDeliveryDoesNotBreakTheWalk) {
  session_ = make();
  auto late = std::make_shared<RecordingObserver>("late", journal_, *main_);
  // Registers `late` (and itself again) when told, in the middle of the walk.
  class Registrar : public SessionObserver {
   public:
    Registrar(OstravaneSession& session, std::shared_ptr<SessionObserver> late, Journal& journal)
        : session_(session), late_(std::move(late)), journal_(journal) {}
    void space_changed(const std::string&) override {
      journal_.add("registrar", true);
      // Calls the session directly, since this already runs on the main executor and the fixture's
      // add() would wait for the very thread it occupies. So many additions would make a
      // contiguous list reallocate under a walk in progress. Each temporary observer dies straight
      // after its add, so only its expired entry remains.
      for (int i = 0; i < 64; ++i) session_.add_observer(std::make_shared<ProgressOnly>(journal_));
      session_.add_observer(late_);
    }

   private:
    OstravaneSession& session_;
    std::shared_ptr<SessionObserver> late_;
    Journal& journal_;
  };
  auto registrar = std::make_shared<Registrar>(*session_, late, journal_);
  auto after = std::make_shared<RecordingObserver>("after", journal_, *main_);
  add(registrar);
  add(after);
  core().fire([](FfiDelegate& d) { d.space_changed("sp_1"); });
  // Waits for this event and the one before it. Registrar does not override shelf_changed(), so it
  // writes no line for the second event.
  delivered([](FfiDelegate& d) { d.shelf_changed("sp_1"); });
  // The first walk saw the list as it was; the next event reaches `late`.
  EXPECT_EQ(journal_.lines(),
            (std::vector<std::string>{"registrar", "after: space_changed sp_1",
                                      "after: shelf_changed sp_1", "late: shelf_changed sp_1"}));
}

TEST_F(SessionTest, AnObserverOfOneOperationReceivesNothingElse) {
  session_ = make();
  auto progress = std::make_shared<ProgressOnly>(journal_);
  add(progress);
  // ProgressOnly overrides a single operation, so the other six events land in the base class's
  // own versions, which leave no trace in the journal.
  delivered(fire_all_seven);
  EXPECT_EQ(journal_.lines(), std::vector<std::string>{"progress nd_2"});
}

TEST_F(SessionTest, NothingIsDeliveredOnceTheSessionIsGone) {
  session_ = make();
  auto observer = std::make_shared<RecordingObserver>("", journal_, *main_);
  add(observer);
  auto release = hold_main();
  fired([](FfiDelegate& d) { d.space_changed("sp_1"); });
  // The event's task is still queued behind the hold, so it runs after the session has gone and
  // must find nothing to deliver to.
  session_.reset();
  release->set_value();
  // The core outlives the session (the maker keeps it): later events find
  // no session either.
  delivered([](FfiDelegate& d) { d.space_changed("sp_2"); });
  EXPECT_EQ(journal_.size(), 0u);
}

// Refuses to keep anything.
class DroppingStore final : public ostravane_ffi::FfiTokenStore {
 public:
  std::optional<std::string> load() override { return std::nullopt; }
  // Reports no failure to the caller, so the loss shows only when the tokens are read back.
  void save(std::optional<std::string_view>) override {}
};

// The fake core's sign-in as the real one behaves: the tokens go through
// the store, and the current user is read back from it.
void sign_in_through_the_store(FakeCore& core) {
  core.ops.login_start.handle([](const std::string&) { return CallResult<void>{}; });
  core.ops.login_verify.handle([&core](const std::string&, const std::string&,
                                       const std::optional<std::string>&,
                                       const std::string&) -> CallResult<FfiUser> {
    // The user is returned whether or not the store kept the tokens. With a DroppingStore,
    // verification therefore succeeds while current_user finds nobody.
    core.tokens()->save(std::string_view(R"({"access":"a","refresh":"r"})"));
    return ada();
  });
  core.ops.current_user.handle([&core]() -> std::optional<FfiUser> {
    if (!core.tokens()->load()) return std::nullopt;
    return ada();
  });
  // Saving nullopt is how the stored tokens are cleared, after which current_user has nothing to
  // read.
  core.ops.logout.handle([&core] { core.tokens()->save(std::nullopt); });
}

TEST_F(SessionTest, SignInSendsTheDeviceNameOfTheMomentAndSignOutClears) {
  struct Row {
    std::optional<std::string> host;
    std::string device;
  };
  const Row rows[] = {{"studio-7", "studio-7"}, {std::nullopt, "Mac"}};
  // Has to come before make(), because it prepares the core that make() is about to create.
  maker_.prepare(sign_in_through_the_store);
  session_ = make();
  ASSERT_TRUE(run(session_->send_code("ada@example.com")).has_value());
  EXPECT_EQ(core().ops.login_start.calls(),
            std::vector<std::tuple<std::string>>{{"ada@example.com"}});
  for (const auto& row : rows) {
    // Both rows use the same session, so the second sends "Mac" only if the host name is looked up
    // at each sign-in. The lambda refers to the loop's row, so it must be replaced before that row
    // goes; the next pass or the reset after the loop does so.
    ostravane_platform::Host::install(
        {.machine_info = data_.path() / "no-machine-info", .host_name = [&] { return row.host; }});
    auto user = run(session_->sign_in("ada@example.com", "424242", "Ada"));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(*user, ada());
    const auto call = core().ops.login_verify.calls().back();
    EXPECT_EQ(call, std::make_tuple(std::string("ada@example.com"), std::string("424242"),
                                    std::optional<std::string>("Ada"), row.device));
    EXPECT_TRUE(session_->is_signed_in());
    EXPECT_EQ(session_->current_user(), ada());
    session_->sign_out();
    EXPECT_FALSE(session_->is_signed_in());
  }
  ostravane_platform::Host::install({});
  EXPECT_EQ(core().ops.logout.count(), 2u);
}

TEST_F(SessionTest, ASignInWhoseTokensTheStoreDroppedFails) {
  maker_.prepare(sign_in_through_the_store);
  session_ = make(std::make_shared<DroppingStore>());
  auto user = run(session_->sign_in("ada@example.com", "424242", std::nullopt));
  ASSERT_FALSE(user.has_value());
  const auto& error = std::get<FfiError>(user.error());
  // The core's verification succeeded and returned a user. The error comes from the session,
  // because no current user can be read back afterwards.
  EXPECT_EQ(error.kind(), FfiError::Case::Io);
  EXPECT_EQ(message(error), "the session could not be stored");

  // The core's own failure is handed on unchanged.
  const FfiError wrong(FfiError::Case::Invalid, "invalid: wrong code");
  // Replaces the handler that went through the store, so the core itself now fails. The store
  // still drops everything, yet the storage error must not hide the core's.
  core().ops.login_verify.answer(std::unexpected(CallError(wrong)));
  user = run(session_->sign_in("ada@example.com", "000000", std::nullopt));
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(std::get<FfiError>(user.error()), wrong);
}

TEST_F(SessionTest, AddObserverOffTheMainExecutorStops) {
  session_ = make();
  auto observer = std::make_shared<ProgressOnly>(journal_);
  // Called from the test's own thread and not through add(). EXPECT_DEATH runs the statement in a
  // child process and matches the text against its error output, so the session here stays as it
  // was.
  EXPECT_DEATH(session_->add_observer(observer), "off the main executor");
}

}  // namespace
}  // namespace ostravane_kit
