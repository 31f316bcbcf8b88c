#pragma once
// A bounded channel from many senders to one receiver. A sender waits for
// room when the channel is full (back-pressure); nothing is ever dropped
// while the receiver lives. The receiver sees the end once every sender is
// gone and the queued values are read.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_runtime {

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  ~ChannelState() { close_all(boost::asio::error::operation_aborted); }

  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Senders waiting for room, each with the value it sends.
  WaitQueue<std::optional<T>> send_waiters;
  WaitQueue<std::monostate> recv_waiters;

  void wake_receiver() {
    if (auto node = recv_waiters.pop_front()) deliver(std::move(node->handler), {});
  }
  // Called under the lock after a value left `items`.
  void admit_waiting_sender() {
    if (items.size() >= capacity) return;
    if (auto node = send_waiters.pop_front()) {
      items.push_back(std::move(*node->payload));
      deliver(std::move(node->handler), {});
    }
  }
  void close_all(ErrorCode senders_ec) {
    for (auto& n : send_waiters.take_all()) deliver(std::move(n->handler), senders_ec);
    for (auto& n : recv_waiters.take_all()) deliver(std::move(n->handler), {});
  }
};
}  // namespace detail

enum class TrySend { Sent, Full, Closed };

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& o) : Sender(o.state_) {}
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      for (auto& n : state_->recv_waiters.take_all()) detail::deliver(std::move(n->handler), {});
    }
  }

  // Queues the value, waiting for room while the channel is full. False
  // when the receiver is gone (the value is dropped). A sender cancelled
  // while it waits takes its value with it.
  boost::asio::awaitable<bool> send(T value) {
    // The frame keeps the state, not `this` (house rule 1, core/runtime/README.md).
    auto state = state_;
    bool closed = false;
    auto [ec] = co_await detail::async_wait_in(
        state, &detail::ChannelState<T>::mutex, &detail::ChannelState<T>::send_waiters,
        [&state, &closed](std::optional<T>& v) {
          if (!state->receiver_alive) {
            closed = true;
            return true;
          }
          if (state->send_waiters.empty() && state->items.size() < state->capacity) {
            state->items.push_back(std::move(*v));
            state->wake_receiver();
            return true;
          }
          return false;
        },
        std::optional<T>(std::move(value)), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec || closed) co_return false;
    // A waiter admitted by the receiver was moved into the queue already.
    std::lock_guard lock(state->mutex);
    state->wake_receiver();
    co_return true;
  }

  TrySend try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (!state_->send_waiters.empty() || state_->items.size() >= state_->capacity) {
      return TrySend::Full;
    }
    state_->items.push_back(std::move(value));
    state_->wake_receiver();
    return TrySend::Sent;
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value in send order; nothing once every sender is gone and the
  // queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    for (;;) {
      if (auto v = try_recv()) co_return v;
      auto [ec] = co_await detail::async_wait_in(
          state, &detail::ChannelState<T>::mutex, &detail::ChannelState<T>::recv_waiters,
          [&state](auto&) { return !state->items.empty() || state->senders == 0; },
          std::monostate{}, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) throw boost::system::system_error(ec);
      std::lock_guard lock(state->mutex);
      if (state->items.empty() && state->senders == 0) co_return std::nullopt;
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T v = std::move(state_->items.front());
    state_->items.pop_front();
    state_->admit_waiting_sender();
    return v;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Senders waiting for room.
  std::size_t waiting_senders() const {
    std::lock_guard lock(state_->mutex);
    return state_->send_waiters.size();
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
    for (auto& n : state_->send_waiters.take_all()) {
      detail::deliver(std::move(n->handler), boost::asio::error::broken_pipe);
    }
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  Sender<T> tx(state);
  Receiver<T> rx(state);
  return {std::move(tx), std::move(rx)};
}

}  // namespace ostravane_runtime
