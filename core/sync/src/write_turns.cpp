// Turns at writing fetched chunks into the cache, handed on by the reading
// position.

#include "ostravane_sync/write_turns.hpp"

#include <algorithm>
#include <utility>

namespace ostravane_sync {

using ostravane_runtime::CancellationToken;

struct WriteTurns::State {
  struct Waiter {
    std::uint64_t offset;
    std::uint64_t end;
    std::uint64_t seq;
    CancellationToken wake;  // cancelled when the turn is handed over
    bool granted = false;
  };

  std::function<std::uint64_t()> position;
  mutable std::mutex mu;
  std::size_t free;
  std::uint64_t next_seq = 0;
  std::vector<std::shared_ptr<Waiter>> waiters;

  // Gives a turn back: to the waiter chosen for `at`, else to the pool.
  void hand_on() {
    const std::uint64_t at = position ? position() : 0;
    std::shared_ptr<Waiter> chosen;
    {
      std::lock_guard lock(mu);
      if (waiters.empty()) {
        ++free;
        return;
      }
      auto better = [at](const std::shared_ptr<Waiter>& a, const std::shared_ptr<Waiter>& b) {
        const bool a_passed = a->end <= at;
        const bool b_passed = b->end <= at;
        if (a_passed != b_passed) return a_passed;
        if (a_passed) return a->seq < b->seq;
        if (a->offset != b->offset) return a->offset > b->offset;
        return a->seq < b->seq;
      };
      auto it = std::min_element(waiters.begin(), waiters.end(), better);
      chosen = *it;
      waiters.erase(it);
      chosen->granted = true;
    }
    chosen->wake.cancel();
  }

  // A waiter whose task stopped: out of the queue, or its turn handed on.
  void abandon(const std::shared_ptr<Waiter>& w) {
    {
      std::lock_guard lock(mu);
      if (!w->granted) {
        std::erase(waiters, w);
        return;
      }
    }
    hand_on();
  }
};

WriteTurns::Turn& WriteTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void WriteTurns::Turn::release() {
  if (auto s = std::exchange(state_, nullptr)) s->hand_on();
}

WriteTurns::WriteTurns(std::size_t turns, std::function<std::uint64_t()> position)
    : state_(std::make_shared<State>()) {
  state_->position = std::move(position);
  state_->free = std::max<std::size_t>(turns, 1);
}

namespace {

// Owns a queued waiter until its turn has been taken over by the caller.
struct Pending {
  std::shared_ptr<WriteTurns::State> state;
  std::shared_ptr<WriteTurns::State::Waiter> waiter;
  bool taken = false;
  ~Pending() {
    if (!taken) state->abandon(waiter);
  }
};

}  // namespace

boost::asio::awaitable<WriteTurns::Turn> WriteTurns::acquire(std::uint64_t offset,
                                                             std::uint64_t end) {
  auto state = state_;
  auto waiter = std::make_shared<State::Waiter>();
  {
    std::lock_guard lock(state->mu);
    if (state->free > 0 && state->waiters.empty()) {
      --state->free;
      co_return Turn(state);
    }
    waiter->offset = offset;
    waiter->end = end;
    waiter->seq = state->next_seq++;
    state->waiters.push_back(waiter);
  }
  Pending pending{state, waiter};
  co_await waiter->wake.cancelled();
  pending.taken = true;
  co_return Turn(state);
}

std::size_t WriteTurns::free() const {
  std::lock_guard lock(state_->mu);
  return state_->free;
}

std::size_t WriteTurns::test_waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiters.size();
}

}  // namespace ostravane_sync
