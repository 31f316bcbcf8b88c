#pragma once
// A watch: one sender holds the latest value, any number of receivers see
// it. Every set counts as a change, even with an equal value; sets made
// before a receiver looks coalesce into one change carrying the last value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_runtime {

namespace detail {
template <typename T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  ~WatchState() {
    for (auto& node : waiters.take_all()) {
      deliver(std::move(node->handler), boost::asio::error::operation_aborted);
    }
  }
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  WaitQueue<std::monostate> waiters;

  void wake_all() {
    for (auto& node : waiters.take_all()) deliver(std::move(node->handler), {});
  }
};
}  // namespace detail

template <typename T>
class WatchReceiver;

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Stores a new value and wakes the receivers. Never blocks; with no
  // receiver left the value is simply kept.
  void set(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  WatchReceiver<T> subscribe() const;

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->wake_all();
  }
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
      : state_(std::move(s)), seen_(seen) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.state_, o.seen_) {}
  WatchReceiver(WatchReceiver&& o) noexcept : state_(std::move(o.state_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(state_, o.state_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The current value, without marking it seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, marked seen.
  T get_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits until a value newer than the last seen one exists and marks it
  // seen: true. False once the sender is gone and nothing new is left.
  boost::asio::awaitable<bool> changed() {
    auto state = state_;
    const auto seen = seen_;
    auto [ec] = co_await detail::async_wait_in(
        state, &detail::WatchState<T>::mutex, &detail::WatchState<T>::waiters,
        [&state, seen](auto&) { return state->version != seen || !state->sender_alive; },
        std::monostate{}, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
    std::lock_guard lock(state->mutex);
    if (state->version != seen_) {
      seen_ = state->version;
      co_return true;
    }
    co_return false;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t version;
  {
    std::lock_guard lock(state_->mutex);
    version = state_->version;
  }
  return WatchReceiver<T>(state_, version);
}

// A watch holding `initial`; the first receiver has seen it already.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchSender<T> tx(state);
  WatchReceiver<T> rx(state, 0);
  return {std::move(tx), std::move(rx)};
}

}  // namespace ostravane_runtime
