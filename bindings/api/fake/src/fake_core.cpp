/*
 * Carries scripted calls to their answers. A synchronous operation is answered where it is called;
 * an asynchronous one is logged there, then a coroutine on the answer pool waits at the
 * operation's gate and fills in the result. Delegate and chat events go through a separate
 * single-thread pool, whose queue keeps their order and lets settle wait behind them. The maker
 * guards its settings with a mutex but runs callbacks without holding it.
 */
#include "ostravane_bindings/fake_core.hpp"

#include <future>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "ostravane_bindings/async.hpp"

namespace ostravane_bindings {
namespace fake {

void Gate::close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

// The waiters are taken out under the lock and posted after it is dropped, so the executor is not
// entered with the mutex held. A released waiter does not look at the gate again: closing it right
// afterwards does not hold that answer back.
void Gate::open() {
  std::vector<Waiter> released;
  {
    std::lock_guard lock(mu_);
    open_ = true;
    released.swap(waiting_);
  }
  // Each resumes on its own executor (the pool), never on this thread.
  for (auto& w : released) {
    boost::asio::post(w.executor, [h = std::move(w.resume)]() mutable { std::move(h)(); });
  }
}

bool Gate::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Gate::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

boost::asio::awaitable<void> Gate::pass() {
  if (is_open()) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  auto wait = [this, executor](boost::asio::any_completion_handler<void()> handler) {
    std::unique_lock lock(mu_);
    // Checked again under the lock, since the gate may have opened after the first look. Otherwise
    // the waiter would join the list after open had emptied it, and stay until the next open.
    if (!open_) {
      waiting_.push_back(Waiter{executor, std::move(handler)});
      return;
    }
    lock.unlock();
    boost::asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(); });
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      std::move(wait), boost::asio::use_awaitable);
}

namespace {

// Holds the gate in the coroutine's frame, because pass keeps only a raw pointer to it while
// waiting.
boost::asio::awaitable<void> pass_and_answer(std::shared_ptr<Gate> gate,
                                             std::function<void()> answer) {
  co_await gate->pass();
  answer();
}

}  // namespace

boost::asio::awaitable<void> answer_on_pool(boost::asio::any_io_executor pool,
                                            std::shared_ptr<Gate> gate,
                                            std::function<void()> answer) {
  // As the core's calls: the awaiting task's cancellation neither stops nor
  // shortens the answer.
  co_await runOn(pool, pass_and_answer(std::move(gate), std::move(answer)));
}

std::optional<std::string> Tokens::load() {
  std::lock_guard lock(mu_);
  return value_;
}

void Tokens::save(std::optional<std::string_view> value) {
  std::lock_guard lock(mu_);
  // Copies the text, since a view does not own it; no value clears the stored token.
  value_ = value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace fake

FakeCore::FakeCore(std::optional<boost::asio::any_io_executor> pool,
                   std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
                   std::shared_ptr<ostravane_ffi::FfiDelegate> delegate)
    : pool_(pool ? *pool : boost::asio::any_io_executor(HostExecutor::get())),
      tokens_(std::move(tokens)),
      delegate_(std::move(delegate)) {
  std::promise<std::thread::id> id;
  boost::asio::post(events_, [&id] { id.set_value(std::this_thread::get_id()); });
  event_thread_id_ = id.get_future().get();
}

// Events already queued still run here, while the scripts and the delegate are alive.
FakeCore::~FakeCore() { events_.join(); }

void FakeCore::fire(std::function<void(ostravane_ffi::FfiDelegate&)> event) {
  boost::asio::post(events_, [delegate = delegate_, event = std::move(event)] {
    if (delegate) event(*delegate);
  });
}

void FakeCore::chat(std::shared_ptr<ostravane_ffi::FfiChatListener> listener, std::string name,
                    std::string data) {
  boost::asio::post(
      events_, [listener = std::move(listener), name = std::move(name), data = std::move(data)] {
        if (listener) listener->on_event(name, data);
      });
}

// Must not be called from within an event: the marker would queue behind that event on the same
// thread, and the wait would never end.
void FakeCore::settle() {
  std::promise<void> done;
  boost::asio::post(events_, [&done] { done.set_value(); });
  done.get_future().get();
}

void FakeCore::retire() {
#define OSTRAVANE_FAKE_RETIRE(A, name, entry, kind, result, family, params) ops.name.retire();
  OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FAKE_RETIRE, )
#undef OSTRAVANE_FAKE_RETIRE
}

// Each operation hands its arguments to its script: answered now when
// synchronous, on the pool when asynchronous.
#define OSTRAVANE_FAKE_MOVED(params) OSTRAVANE_FFI_SEQ_END(OSTRAVANE_FAKE_M_A params)
// Turns (a, text)(b, flag) into ", std::move(a) , std::move(b)". Two macros take turns because the
// preprocessor does not expand a macro again inside its own expansion. The leading comma stays, to
// follow pool_.
#define OSTRAVANE_FAKE_M_A(n, x) , std::move(n) OSTRAVANE_FAKE_M_B
#define OSTRAVANE_FAKE_M_B(n, x) , std::move(n) OSTRAVANE_FAKE_M_A
#define OSTRAVANE_FAKE_M_A_END
#define OSTRAVANE_FAKE_M_B_END
#define OSTRAVANE_FAKE_CALL_SYNC_THROWS(name, params) \
  ops.name.call_now(OSTRAVANE_BINDINGS_NAMES(params))
#define OSTRAVANE_FAKE_CALL_SYNC_PLAIN OSTRAVANE_FAKE_CALL_SYNC_THROWS
#define OSTRAVANE_FAKE_CALL_ASYNC(name, params) \
  ops.name.call_later(pool_ OSTRAVANE_FAKE_MOVED(params))
// The kind picks the call macro by token pasting. The body is a plain function and not a
// coroutine, so an asynchronous call is logged even before its awaitable is awaited.
#define OSTRAVANE_FAKE_DEFINE(A, name, entry, kind, result, family, params) \
  OSTRAVANE_BINDINGS_OPERATION(FakeCore::name, kind, result, params) {      \
    return OSTRAVANE_FAKE_CALL_##kind(name, params);                        \
  }
OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FAKE_DEFINE, )

std::vector<FakeCoreMaker::LogStart> FakeCoreMaker::log_starts() const {
  std::lock_guard lock(mu_);
  return log_starts_;
}

std::vector<FakeCoreMaker::Made> FakeCoreMaker::made() const {
  std::lock_guard lock(mu_);
  return made_;
}

std::shared_ptr<FakeCore> FakeCoreMaker::core() const {
  std::lock_guard lock(mu_);
  return core_;
}

// core() releases the mutex before the wait for running handlers, so a handler may still use the
// maker.
void FakeCoreMaker::retire() {
  if (auto made = core()) made->retire();
}

void FakeCoreMaker::fail_next(CallError error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

void FakeCoreMaker::prepare(std::function<void(FakeCore&)> prepare) {
  std::lock_guard lock(mu_);
  prepare_ = std::move(prepare);
}

void FakeCoreMaker::fire_while_making(std::function<void(ostravane_ffi::FfiDelegate&)> event) {
  std::lock_guard lock(mu_);
  event_ = std::move(event);
}

// Each call is recorded, but the path comes from the first: after ("logs", "core"), a call with
// ("tmp", "x") still returns logs/core.log.
std::string FakeCoreMaker::start_logging(std::string_view dir, std::string_view name,
                                         std::optional<std::string> filter) {
  std::lock_guard lock(mu_);
  log_starts_.push_back(LogStart{std::string(dir), std::string(name), std::move(filter)});
  // Only the first start takes effect, as with the core's log.
  const LogStart& first = log_starts_.front();
  return first.dir + "/" + first.name + ".log";
}

CallResult<std::shared_ptr<CoreApi>> FakeCoreMaker::make(
    std::string_view server_url, std::string_view data_dir,
    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
    std::shared_ptr<ostravane_ffi::FfiDelegate> delegate) {
  std::unique_lock lock(mu_);
  // Recorded before the failure check, so a make that fails is listed in made() too.
  made_.push_back(Made{std::string(server_url), std::string(data_dir), tokens, delegate});
  if (failure_) {
    CallError error = std::move(*failure_);
    failure_.reset();
    return std::unexpected(std::move(error));
  }
  // Copied and not moved, so they apply to later makes as well. They run unlocked, since a
  // callback that asks the maker for made() would otherwise block on the mutex; until they finish,
  // core() gives the previous core.
  auto prepare = prepare_;
  auto event = event_;
  lock.unlock();
  auto core = std::make_shared<FakeCore>(pool_, std::move(tokens), std::move(delegate));
  if (prepare) prepare(*core);
  if (event) {
    core->fire(event);
    core->settle();
  }
  lock.lock();
  core_ = core;
  return core;
}

}  // namespace ostravane_bindings
