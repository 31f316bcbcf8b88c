#pragma once
// Waiting primitives for tasks: a counting semaphore, an async mutex (one
// permit held across awaits) and a cancellation token many tasks can share.
// Waiters queue in arrival order; a cancelled waiter leaves its queue and
// takes nothing with it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_runtime {

class Semaphore {
 public:
  struct State;

  // A held permit; dropping it gives the permit back.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    bool held() const { return state_ != nullptr; }
    void release();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit. A released permit goes straight to the longest
  // waiting task, so later arrivals never overtake it.
  boost::asio::awaitable<Permit> acquire();
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  // Tasks queued for a permit.
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

// A mutex whose guard may be held across suspension points.
class AsyncMutex {
 public:
  using Guard = Semaphore::Permit;
  AsyncMutex() : sem_(1) {}
  boost::asio::awaitable<Guard> lock() { return sem_.acquire(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }
  bool locked() const { return sem_.available() == 0; }

 private:
  Semaphore sem_;
};

// Copies share one token. Once cancelled it stays cancelled; every task
// waiting on it is woken.
class CancellationToken {
 public:
  struct State;

  CancellationToken();
  void cancel() const;
  bool is_cancelled() const;
  // Completes once the token is cancelled (at once when it already is).
  boost::asio::awaitable<void> cancelled() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_runtime
