#pragma once
// The host's side of one answer from the extension: the host waits on it,
// the extension gets a completion (or an observer) that delivers into it.
// A second delivery and a completion dropped without a call are breaches
// of the calling rules.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ostravane_platform/provider_error.hpp"

namespace ostravane_platform::detail {

using Reporter = std::function<void(const std::string&)>;

template <class T>
class Answer {
 public:
  Answer(std::string what, Reporter report) : what_(std::move(what)), report_(std::move(report)) {}

  const std::string& what() const { return what_; }
  void report(const std::string& breach) const { report_(what_ + ": " + breach); }

  void deliver(T value) {
    {
      std::lock_guard lock(mutex_);
      if (!delivered_) {
        delivered_ = true;
        value_ = std::move(value);
        cv_.notify_all();
        return;
      }
    }
    report("completion called twice");
  }

  // The last holder of the completion let it go.
  void dropped() {
    std::lock_guard lock(mutex_);
    if (delivered_) return;
    dropped_ = true;
    cv_.notify_all();
  }

  // The value, or a breach: never answered (EPROTO) or not within the
  // timeout (ETIMEDOUT).
  std::expected<T, ProviderError> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return delivered_ || dropped_; })) {
      lock.unlock();
      report("no answer within " + std::to_string(timeout.count()) + " ms");
      return std::unexpected(ProviderError::posix(ETIMEDOUT));
    }
    if (!delivered_) {
      lock.unlock();
      report("completion never called");
      return std::unexpected(ProviderError::posix(EPROTO));
    }
    return std::move(*value_);
  }

 private:
  std::string what_;
  Reporter report_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool delivered_ = false;
  bool dropped_ = false;
  std::optional<T> value_;
};

// Tells the answer when the last copy of a completion goes.
template <class T>
struct DropGuard {
  std::shared_ptr<Answer<T>> answer;
  explicit DropGuard(std::shared_ptr<Answer<T>> a) : answer(std::move(a)) {}
  ~DropGuard() { answer->dropped(); }
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
};

template <class T>
std::function<void(T)> completion_of(const std::shared_ptr<Answer<T>>& answer) {
  auto guard = std::make_shared<DropGuard<T>>(answer);
  return [guard](T value) { guard->answer->deliver(std::move(value)); };
}

}  // namespace ostravane_platform::detail
