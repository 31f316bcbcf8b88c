// The list of queues that have held waiters, and the release of a runtime's
// waiters when it shuts down.

#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_runtime::detail {

namespace {

// Lock order: the list's lock, then a queue's guard. Nothing takes the
// list's lock while it holds a guard: a queue is listed before its guard is
// taken for a wait, and unlisted by its destructor.
struct QueueList {
  std::mutex mutex;
  ListedQueue* head = nullptr;
};

QueueList& queues() {
  static auto* list = new QueueList;  // never destroyed: queues may outlive static destruction
  return *list;
}

}  // namespace

void ListedQueue::list_slow(std::mutex& guard) {
  auto& list = queues();
  std::lock_guard lock(list.mutex);
  if (listed_.load(std::memory_order_relaxed)) return;
  guard_ = &guard;
  prev_ = nullptr;
  next_ = list.head;
  if (next_) next_->prev_ = this;
  list.head = this;
  listed_.store(true, std::memory_order_release);
}

void ListedQueue::unlist_slow() {
  auto& list = queues();
  std::lock_guard lock(list.mutex);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    list.head = next_;
  }
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  listed_.store(false, std::memory_order_release);
}

void release_waiters(const boost::asio::execution_context& context) {
  std::vector<WaitHandler> released;
  {
    auto& list = queues();
    std::lock_guard lock(list.mutex);
    for (ListedQueue* q = list.head; q; q = q->next_) {
      std::lock_guard guard(*q->guard_);
      q->take_waiters_of(context, released);
    }
  }
  // Destroyed outside every lock: what a handler owns may, as it goes, take
  // a queue's guard or unlist a queue.
  released.clear();
}

}  // namespace ostravane_runtime::detail
