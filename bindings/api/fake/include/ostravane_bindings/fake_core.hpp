#pragma once
// FakeCore: a CoreApi for the tests of every layer above the bindings, made
// from the same operation list as CoreApi itself.
//
//   FakeCore core;
//   core.ops.list_children.answer(std::vector<FfiNode>{node});   // queued, in order
//   core.ops.pull.handle([](const std::string& space) -> CallResult<std::uint64_t> { ... });
//   core.ops.pull.gate().close();          // asynchronous answers wait here ...
//   core.ops.pull.gate().open();           // ... until opened
//   core.ops.update_metadata.calls()[0]    // every call's arguments, owned
//   core.fire([](FfiDelegate& d) { d.space_changed("sp_1"); });   // from the fake's thread
//
// A call takes the next queued answer, else the handler's, else the
// default: a call that can fail fails with FfiError Other naming the
// operation, one that cannot gives its empty value. Synchronous calls answer
// on the caller's thread. Asynchronous ones are logged when called and
// answer on the host pool, never inline, once their operation's gate lets
// them through; the caller resumes on its own executor. One still on its
// way when the fake is destroyed (queued on the pool, or at a gate, which
// the fake then opens) completes with the default. Delegate and chat
// events come from the fake's own thread, one at a time, in order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_testing/quiet_delegate.hpp"

namespace ostravane_bindings::fake {

// What a call's argument is kept as in the log: views as strings, records
// as values.
template <class T>
struct Owned {
  using type = std::remove_cvref_t<T>;
};
template <>
struct Owned<std::string_view> {
  using type = std::string;
};
template <class T>
using OwnedT = typename Owned<T>::type;

// Where the asynchronous answers of one operation wait. Open until closed.
class Gate {
 public:
  void close();
  // Lets every waiting answer through (each resumes on the host pool).
  void open();
  bool is_open() const;
  // How many answers wait at the gate now.
  std::size_t waiting() const;

  // Waits while the gate is closed.
  boost::asio::awaitable<void> pass();

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> resume;
  };
  mutable std::mutex mu_;
  bool open_ = true;
  std::vector<Waiter> waiting_;
};

// Waits at `gate`, then runs `answer` on `pool`; resumes on the caller's
// executor. One coroutine for every operation: only the thin frame that
// keeps the answer depends on its type. The pool's frame owns `gate` (and
// what it shares its life with), so an answer still on its way outlives the
// fake that sent it.
boost::asio::awaitable<void> answer_on_pool(boost::asio::any_io_executor pool,
                                            std::shared_ptr<Gate> gate,
                                            std::function<void()> answer);

// answer_on_pool with the answer kept for the caller: a frame per answer
// type, not per operation.
template <class Answer>
boost::asio::awaitable<Answer> answer_later(boost::asio::any_io_executor pool,
                                            std::shared_ptr<Gate> gate,
                                            std::function<Answer()> make) {
  std::optional<Answer> answer;
  std::function<void()> fill = [&] { answer.emplace(make()); };
  co_await answer_on_pool(pool, std::move(gate), std::move(fill));
  co_return std::move(*answer);
}

template <class R>
struct AnswerOf {
  using type = R;
};
template <class T>
struct AnswerOf<boost::asio::awaitable<T>> {
  using type = T;
};

template <class R>
inline constexpr bool kAsync = false;
template <class T>
inline constexpr bool kAsync<boost::asio::awaitable<T>> = true;

template <class T>
struct CanFail : std::false_type {};
template <class T>
struct CanFail<std::expected<T, CallError>> : std::true_type {};

// The answer of a call nobody scripted.
template <class Answer>
Answer unscripted(const char* op) {
  if constexpr (CanFail<Answer>::value) {
    return std::unexpected(
        CallError(FfiError(FfiError::Case::Other, std::string("FakeCore: no answer for ") + op)));
  } else if constexpr (!std::is_void_v<Answer>) {
    return Answer{};
  }
}

// The script and the log of one operation, whose CoreApi signature is
// R(A...). What an asynchronous answer reads on the pool (the queue, the
// handler, the gate) is shared with that answer: it may still be on its way
// when the fake goes, and then gets the unscripted answer.
template <class R, class... A>
class Script {
 public:
  // What a call gives: R, or what an asynchronous R completes with.
  using Answer = typename AnswerOf<R>::type;
  using Args = std::tuple<OwnedT<A>...>;
  using Handler = std::function<Answer(const OwnedT<A>&...)>;

  explicit Script(const char* name) : s_(std::make_shared<State>(name)) {}
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  // Retires the script and opens its gate: every answer still on its way,
  // queued on the pool or waiting at the gate, ends with the unscripted
  // answer, and none keeps what the handler held.
  ~Script() {
    retire();
    s_->gate.open();
  }

  const char* name() const { return s_->name; }

  // Queues one answer; queued answers go first, in order.
  template <class U = Answer>
  requires(!std::is_void_v<U>) void answer(U value) {
    std::lock_guard lock(s_->mu);
    s_->answers.push_back(std::move(value));
  }
  // Answers the calls the queue does not.
  void handle(Handler handler) {
    std::lock_guard lock(s_->mu);
    s_->handler = std::move(handler);
  }

  // Every call's arguments, in the order of the calls.
  std::vector<Args> calls() const {
    std::lock_guard lock(s_->mu);
    return s_->calls;
  }
  std::size_t count() const {
    std::lock_guard lock(s_->mu);
    return s_->calls.size();
  }

  Gate& gate() { return s_->gate; }

  // From now on every call gets the unscripted answer; returns once no
  // handler runs any more. A test ends with this before the state its
  // handlers read goes away, since answers still queued on the pool may run
  // after the test's own work is done.
  void retire() {
    std::unique_lock lock(s_->mu);
    s_->retired = true;
    s_->answers.clear();
    s_->idle.wait(lock, [this] { return s_->running == 0; });
    Handler dropped = std::move(s_->handler);
    s_->handler = nullptr;
    lock.unlock();
  }

  // ---- Used by FakeCore ------------------------------------------------------

  // A synchronous call: logged and answered on the caller's thread.
  template <class... V>
  Answer call_now(V&&... args) {
    Args owned(OwnedT<A>(std::forward<V>(args))...);
    s_->log(owned);
    return s_->next(owned);
  }

  // An asynchronous call: logged now, answered on `pool` after the gate.
  template <class... V>
  R call_later(const boost::asio::any_io_executor& pool, V&&... args) {
    Args owned(OwnedT<A>(std::forward<V>(args))...);
    s_->log(owned);
    return answer_later<Answer>(pool, std::shared_ptr<Gate>(s_, &s_->gate),
                                [s = s_, owned = std::move(owned)] { return s->next(owned); });
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Answer>, std::monostate, Answer>;

  struct State {
    explicit State(const char* n) : name(n) {}

    void log(const Args& args) {
      std::lock_guard lock(mu);
      calls.push_back(args);
    }

    Answer next(const Args& args) {
      std::unique_lock lock(mu);
      if (retired) return unscripted<Answer>(name);
      if constexpr (!std::is_void_v<Answer>) {
        if (!answers.empty()) {
          Answer a = std::move(answers.front());
          answers.pop_front();
          return a;
        }
      }
      if (!handler) return unscripted<Answer>(name);
      Handler h = handler;
      ++running;
      lock.unlock();
      struct Done {
        State& s;
        ~Done() {
          std::lock_guard l(s.mu);
          if (--s.running == 0) s.idle.notify_all();
        }
      } done{*this};
      return std::apply(h, args);
    }

    const char* const name;
    mutable std::mutex mu;
    std::deque<Stored> answers;
    Handler handler;
    std::vector<Args> calls;
    Gate gate;
    bool retired = false;
    std::size_t running = 0;
    std::condition_variable idle;
  };

  std::shared_ptr<State> s_;
};

template <class F>
struct ScriptOf;
template <class R, class... A>
struct ScriptOf<R (CoreApi::*)(A...)> {
  using type = Script<R, A...>;
};

// One script per operation, named as the operation.
struct Scripts {
#define OSTRAVANE_FAKE_SCRIPT(A, name, entry, kind, result, family, params) \
  typename ScriptOf<decltype(&CoreApi::name)>::type name{#name};
  OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FAKE_SCRIPT, )
#undef OSTRAVANE_FAKE_SCRIPT
};

}  // namespace ostravane_bindings::fake

namespace ostravane_bindings {

class FakeCore final : public CoreApi {
 public:
  // Answers on `pool` (by default the host's background pool,
  // HostExecutor). The token store and delegate are what a maker was given.
  explicit FakeCore(std::optional<boost::asio::any_io_executor> pool = std::nullopt,
                    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens = nullptr,
                    std::shared_ptr<ostravane_ffi::FfiDelegate> delegate = nullptr);
  ~FakeCore() override;

  fake::Scripts ops;

  const std::shared_ptr<ostravane_ffi::FfiTokenStore>& tokens() const { return tokens_; }
  const std::shared_ptr<ostravane_ffi::FfiDelegate>& delegate() const { return delegate_; }
  // The executor asynchronous answers run on.
  const boost::asio::any_io_executor& pool() const { return pool_; }

  // Runs `event` with the delegate on the fake's own thread (nothing when
  // there is no delegate).
  void fire(std::function<void(ostravane_ffi::FfiDelegate&)> event);
  // Sends one chat event to `listener` from the fake's own thread.
  void chat(std::shared_ptr<ostravane_ffi::FfiChatListener> listener, std::string name,
            std::string data);
  // Returns once every event fired so far has been delivered.
  void settle();
  // Retires every operation's script (see Script::retire).
  void retire();
  // The fake's event thread.
  std::thread::id event_thread() const { return event_thread_id_; }

#define OSTRAVANE_FAKE_OVERRIDE(A, name, entry, kind, result, family, params) \
  OSTRAVANE_BINDINGS_OPERATION(name, kind, result, params) override;
  OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FAKE_OVERRIDE, )
#undef OSTRAVANE_FAKE_OVERRIDE

 private:
  boost::asio::any_io_executor pool_;
  std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens_;
  std::shared_ptr<ostravane_ffi::FfiDelegate> delegate_;
  boost::asio::thread_pool events_{1};
  std::thread::id event_thread_id_;
};

namespace fake {

// Host objects for tests that need one and look at nothing it is told: a
// token store that keeps what it is given, a delegate and a chat listener
// that ignore every call.
class Tokens final : public ostravane_ffi::FfiTokenStore {
 public:
  explicit Tokens(std::optional<std::string> value = std::nullopt) : value_(std::move(value)) {}
  std::optional<std::string> load() override;
  void save(std::optional<std::string_view> value) override;

 private:
  std::mutex mu_;
  std::optional<std::string> value_;
};

using QuietDelegate = ostravane_testing::QuietDelegate;

class QuietListener final : public ostravane_ffi::FfiChatListener {
 public:
  void on_event(std::string_view, std::string_view) override {}
};

// A cancel object with no core behind it (made from NoHandle): `cancel`
// sets a flag that `isCancelled` reads, from any thread. Handed where a
// test needs an FfiCancel without a core object.
class Cancel final : public FfiCancel {
 public:
  Cancel() noexcept : FfiCancel(NoHandle{}) {}
  void cancel() override { cancelled_.store(true); }
  bool isCancelled() override { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace fake

// The maker of FakeCores: records what it is given, and can fire a delegate
// event while it makes a core (before make returns).
class FakeCoreMaker final : public CoreMaker {
 public:
  struct LogStart {
    std::string dir;
    std::string name;
    std::optional<std::string> filter;
  };
  struct Made {
    std::string server_url;
    std::string data_dir;
    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens;
    std::shared_ptr<ostravane_ffi::FfiDelegate> delegate;
  };

  explicit FakeCoreMaker(std::optional<boost::asio::any_io_executor> pool = std::nullopt)
      : pool_(std::move(pool)) {}

  // Every start_logging call; the first one's path is what every call returns.
  std::vector<LogStart> log_starts() const;
  std::vector<Made> made() const;
  // The last core made (null before the first).
  std::shared_ptr<FakeCore> core() const;
  // Retires the scripts of the last core made (see Script::retire).
  void retire();

  // The next make fails with `error` (once).
  void fail_next(CallError error);
  // Runs on every new core before make returns (to script it).
  void prepare(std::function<void(FakeCore&)> prepare);
  // Fired at the delegate from the new core's thread while make runs; make
  // returns after it was delivered.
  void fire_while_making(std::function<void(ostravane_ffi::FfiDelegate&)> event);

  std::string start_logging(std::string_view dir, std::string_view name,
                            std::optional<std::string> filter) override;
  CallResult<std::shared_ptr<CoreApi>> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate) override;

 private:
  mutable std::mutex mu_;
  std::optional<boost::asio::any_io_executor> pool_;
  std::vector<LogStart> log_starts_;
  std::vector<Made> made_;
  std::shared_ptr<FakeCore> core_;
  std::optional<CallError> failure_;
  std::function<void(FakeCore&)> prepare_;
  std::function<void(ostravane_ffi::FfiDelegate&)> event_;
};

}  // namespace ostravane_bindings
