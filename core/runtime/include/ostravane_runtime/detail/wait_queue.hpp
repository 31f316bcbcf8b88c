#pragma once
// The waiting machinery shared by the runtime's primitives: a FIFO of
// suspended operations guarded by the primitive's own mutex, whose entries
// leave the queue either when the primitive completes them or when the
// waiting task is cancelled.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

namespace ostravane_runtime::detail {

using ErrorCode = boost::system::error_code;
using AnyHandler = boost::asio::any_completion_handler<void(ErrorCode)>;

// Sent with a terminal cancellation by a race (select.hpp) to its losers:
// a wait in one of the runtime's primitives, or on its clock, that gets it
// lets go of the waiting task without resuming it. The handler is
// destroyed, and with it the loser's frames (their destructors run; no
// exception is thrown through them), which is what the race waits for.
// Every other operation treats it as the terminal cancellation it comes
// with. A task's own cancellation never carries it.
inline constexpr auto kDropLoser = static_cast<boost::asio::cancellation_type>(0x100);

inline bool drops_loser(boost::asio::cancellation_type type) {
  return (type & kDropLoser) != boost::asio::cancellation_type::none;
}

// What runs on a waiter's executor to resume it: its handler, with its
// cancellation slot detached first.
inline auto resumption(AnyHandler handler, boost::asio::cancellation_slot slot, ErrorCode ec) {
  return [h = std::move(handler), slot, ec]() mutable {
    if (slot.is_connected()) slot.clear();
    std::move(h)(ec);
  };
}

// A suspended operation: its handler, the executor it must resume on and
// the slot through which the waiting task's cancellation arrives.
// (This Boost's move assignment of any_completion_handler wraps the source
// instead of moving it, so handlers are only move-constructed or swapped.)
class WaitHandler {
 public:
  WaitHandler() = default;
  // The type-erased handler is made without the slot (it would put a
  // cancellation state of its own in between, one that lets only the
  // standard kinds through, not kDropLoser) and runs on `executor_`.
  template <typename Handler>
  requires(!std::is_same_v<std::decay_t<Handler>, WaitHandler>) explicit WaitHandler(Handler&& h)
      : executor_(boost::asio::get_associated_executor(h)),
        slot_(boost::asio::get_associated_cancellation_slot(h)),
        handler_([h = std::forward<Handler>(h)](ErrorCode ec) mutable { std::move(h)(ec); }) {}
  WaitHandler(WaitHandler&& o) noexcept
      : executor_(std::move(o.executor_)), slot_(o.slot_), handler_(std::move(o.handler_)) {
    o.slot_ = boost::asio::cancellation_slot();
  }
  WaitHandler& operator=(WaitHandler&& o) noexcept {
    WaitHandler tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  void swap(WaitHandler& o) noexcept {
    std::swap(executor_, o.executor_);
    std::swap(slot_, o.slot_);
    handler_.swap(o.handler_);
  }
  explicit operator bool() const { return static_cast<bool>(handler_); }

  // Whether the operation resumes on an executor of `context`.
  bool belongs_to(const boost::asio::execution_context& context) const {
    return executor_ && &boost::asio::query(executor_, boost::asio::execution::context) == &context;
  }

  // The slot through which the waiting task's cancellation arrives.
  boost::asio::cancellation_slot cancellation_slot() const {
    return handler_ ? slot_ : boost::asio::cancellation_slot();
  }

  // Completes the operation on its own executor, never inline (house rule
  // 4, core/runtime/README.md). The cancellation slot is detached there
  // too, since a slot may only be touched where its signal is emitted.
  void complete(ErrorCode ec) && {
    if (handler_) {
      boost::asio::post(executor_,
                        resumption(std::move(handler_),
                                   std::exchange(slot_, boost::asio::cancellation_slot()), ec));
    }
  }

  // As complete(), but as a continuation of the handler that calls it: a
  // worker of the same context picks it up once that handler returns,
  // instead of another worker being woken for it. Still never inline.
  void complete_as_continuation(ErrorCode ec) && {
    if (handler_) {
      boost::asio::defer(executor_,
                         resumption(std::move(handler_),
                                    std::exchange(slot_, boost::asio::cancellation_slot()), ec));
    }
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::cancellation_slot slot_;
  AnyHandler handler_;
};

inline void deliver(WaitHandler&& handler, ErrorCode ec) { std::move(handler).complete(ec); }
// For producers that run as handlers on the runtime and wake the task that
// consumes what they produced (see complete_as_continuation).
inline void deliver_as_continuation(WaitHandler&& handler, ErrorCode ec) {
  std::move(handler).complete_as_continuation(ec);
}

// What every queue of waiters has in common: from its first waiter on it is
// listed, with the mutex that guards it, so that a runtime that shuts down
// can let go of the waiters that would resume on it (release_waiters).
class ListedQueue {
 public:
  ListedQueue() = default;
  ListedQueue(const ListedQueue&) = delete;
  ListedQueue& operator=(const ListedQueue&) = delete;

  // Lists the queue, guarded by `guard`, unless it is listed already. Called
  // before a waiter may be queued, without `guard` held.
  void list(std::mutex& guard) {
    if (!listed_.load(std::memory_order_acquire)) list_slow(guard);
  }

 protected:
  ~ListedQueue() = default;
  // Takes the queue off the list; the derived queue calls it first thing in
  // its destructor, while it can still be scanned.
  void unlist() {
    if (listed_.load(std::memory_order_acquire)) unlist_slow();
  }

 private:
  friend void release_waiters(const boost::asio::execution_context& context);
  // Under the guard: unlinks every waiter that would resume on `context`
  // and moves its handler to `out`.
  virtual void take_waiters_of(const boost::asio::execution_context& context,
                               std::vector<WaitHandler>& out) = 0;
  void list_slow(std::mutex& guard);
  void unlist_slow();

  std::atomic<bool> listed_{false};
  // Under the list's own lock.
  std::mutex* guard_ = nullptr;
  ListedQueue* prev_ = nullptr;
  ListedQueue* next_ = nullptr;
};

// Lets go of every waiter, on any listed queue, that would resume on an
// executor of `context`, without resuming it: its handler is destroyed
// (a coroutine's frames go with the context's queued work). A runtime calls
// this once its workers have stopped, so that tasks it will never run again
// do not outlive it, held by a channel, watch, mutex, semaphore, task or
// clock that their own frames keep alive.
void release_waiters(const boost::asio::execution_context& context);

template <typename Payload = std::monostate>
class WaitQueue final : public ListedQueue {
 public:
  WaitQueue() = default;
  ~WaitQueue() { unlist(); }

  struct Node {
    WaitHandler handler;
    Payload payload;
    typename std::list<std::shared_ptr<Node>>::iterator pos;
    bool linked = false;
  };
  using NodePtr = std::shared_ptr<Node>;

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }

  NodePtr push(WaitHandler handler, Payload payload) {
    auto node = std::make_shared<Node>();
    node->handler.swap(handler);
    node->payload = std::move(payload);
    node->pos = nodes_.insert(nodes_.end(), node);
    node->linked = true;
    return node;
  }

  NodePtr front() const { return nodes_.empty() ? nullptr : nodes_.front(); }

  NodePtr pop_front() {
    if (nodes_.empty()) return nullptr;
    NodePtr node = std::move(nodes_.front());
    nodes_.pop_front();
    node->linked = false;
    return node;
  }

  // False when the node had already left the queue.
  bool unlink(const NodePtr& node) {
    if (!node->linked) return false;
    nodes_.erase(node->pos);
    node->linked = false;
    return true;
  }

  // Every node, in queue order (for scans such as a clock's due timers).
  const std::list<NodePtr>& nodes() const { return nodes_; }

  // Takes every waiter out; the caller delivers them outside its lock.
  std::list<NodePtr> take_all() {
    std::list<NodePtr> all;
    all.swap(nodes_);
    for (auto& n : all) n->linked = false;
    return all;
  }

 private:
  void take_waiters_of(const boost::asio::execution_context& context,
                       std::vector<WaitHandler>& out) override {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (!(*it)->handler.belongs_to(context)) {
        ++it;
        continue;
      }
      out.push_back(std::move((*it)->handler));
      (*it)->linked = false;
      it = nodes_.erase(it);
    }
  }

  std::list<NodePtr> nodes_;
};

// Starts a wait on `queue` inside `owner` (a shared state that holds the
// queue and `mutex`). `ready` runs under the lock: when it returns true the
// operation completes with success without queueing (`ready` receives the
// payload and may consume it). Otherwise the waiter is queued with
// `payload` (the queue listed first); a cancellation of the waiting task
// unlinks it and completes it with operation_aborted (the payload is
// dropped then).
// A race's loser (kDropLoser) is unlinked and let go of instead, without
// being resumed.
// `deliver` only posts, so it may be called with the owner's lock held.
// The waiter keeps only a weak reference to the owner: when the owner goes
// away, its destructor must complete what is still queued.
template <typename Owner, typename Payload, typename Ready, typename CompletionToken>
auto async_wait_in(const std::shared_ptr<Owner>& owner, std::mutex Owner::*mutex,
                   WaitQueue<Payload> Owner::*queue, Ready ready, Payload payload,
                   CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(ErrorCode)>(
      [weak_owner = std::weak_ptr<Owner>(owner), mutex, queue, ready = std::move(ready),
       payload = std::move(payload)](auto handler) mutable {
        auto owner = weak_owner.lock();
        if (!owner) {
          deliver(WaitHandler(std::move(handler)), boost::asio::error::operation_aborted);
          return;
        }
        ((*owner).*queue).list((*owner).*mutex);
        std::unique_lock lock((*owner).*mutex);
        if (ready(payload)) {
          lock.unlock();
          deliver(WaitHandler(std::move(handler)), ErrorCode{});
          return;
        }
        auto node = ((*owner).*queue).push(WaitHandler(std::move(handler)), std::move(payload));
        // Attached under the lock, so no completion can race the attachment.
        auto slot = node->handler.cancellation_slot();
        if (slot.is_connected()) {
          slot.assign([weak_owner, mutex, queue,
                       weak_node = std::weak_ptr(node)](boost::asio::cancellation_type type) {
            auto owner = weak_owner.lock();
            auto node = weak_node.lock();
            if (!owner || !node) return;
            WaitHandler h;
            {
              std::lock_guard l((*owner).*mutex);
              if (!((*owner).*queue).unlink(node)) return;
              h.swap(node->handler);
            }
            // Destroyed here, outside the lock: a coroutine's frames go
            // through its executor, never inline.
            if (drops_loser(type)) return;
            deliver(std::move(h), boost::asio::error::operation_aborted);
          });
        }
      },
      token);
}

}  // namespace ostravane_runtime::detail
