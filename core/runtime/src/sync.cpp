/*
 * Keeps a count of permits and a one-way cancelled flag, each in a state block with its own mutex
 * and a queue of suspended tasks. Acquiring lowers the count or queues the caller; giving a permit
 * back resumes the front waiter or raises the count. Permits and waiting coroutines hold the state
 * by shared pointer, so it can outlive the object that made it.
 */
#include "ostravane_runtime/sync.hpp"

#include <vector>

#include <boost/asio/use_awaitable.hpp>

namespace ostravane_runtime {

namespace asio = boost::asio;

struct Semaphore::State {
  std::mutex mutex;
  std::size_t permits = 0;
  // A waiter completed with success owns one permit.
  detail::WaitQueue<std::monostate> waiters;

  ~State() {
    for (auto& node : waiters.take_all()) {
      detail::deliver(std::move(node->handler), asio::error::operation_aborted);
    }
  }

  // A queued task inherits the permit without the count changing: if A holds the only permit and B
  // waits, A's release pops B and permits stays 0, so a newcomer cannot take it in between.
  void give_back() {
    detail::WaitHandler next;
    {
      std::lock_guard lock(mutex);
      if (auto node = waiters.pop_front()) {
        next.swap(node->handler);
      } else {
        ++permits;
        return;
      }
    }
    detail::deliver(std::move(next), {});
  }
};

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  // Without this check, self-assignment would give up the permit the object should keep.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // Moving the pointer out empties state_, so a repeated release, or the destructor after one,
  // gives nothing back.
  if (auto s = std::move(state_)) s->give_back();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->permits = permits;
}

Semaphore::~Semaphore() = default;

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  auto state = state_;
  co_await detail::async_wait_in(
      state, &State::mutex, &State::waiters,
      [&state](auto&) {
        if (state->permits > 0 && state->waiters.empty()) {
          --state->permits;
          return true;
        }
        return false;
      },
      std::monostate{}, asio::use_awaitable);
  co_return Permit(std::move(state));
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->permits == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->permits;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

struct CancellationToken::State {
  std::mutex mutex;
  bool cancelled = false;
  detail::WaitQueue<std::monostate> waiters;

  ~State() {
    for (auto& node : waiters.take_all()) {
      detail::deliver(std::move(node->handler), asio::error::operation_aborted);
    }
  }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::list<detail::WaitQueue<std::monostate>::NodePtr> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    // Set under the same lock that empties the queue, so a task checking later sees the flag
    // instead of queueing; the handlers are delivered once the lock is dropped.
    state_->cancelled = true;
    woken = state_->waiters.take_all();
  }
  for (auto& node : woken) detail::deliver(std::move(node->handler), {});
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;
  co_await detail::async_wait_in(
      state, &State::mutex, &State::waiters, [&state](auto&) { return state->cancelled; },
      std::monostate{}, asio::use_awaitable);
}

}  // namespace ostravane_runtime
