#pragma once
// A value behind a blocking mutex that remembers a holder's failure, as the
// engine's database connection does (ostravane_localdb::GuardedDb): a use
// that ends with an exception poisons the lock, and from then on no use runs
// and each caller takes its own "poisoned" outcome (nothing, a default, or
// an error). Every use holds the lock for one short step, never across a
// co_await.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostravane_sync {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `f(T&)` under the lock. Its result comes back in an optional (a
  // `void` use gives whether it ran); a poisoned lock runs nothing and gives
  // nothing. An exception leaving `f` poisons the lock and is passed on.
  template <class F>
  auto with(F&& f) {
    using R = std::invoke_result_t<F&, T&>;
    std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      run(f);
      return true;
    } else {
      if (poisoned_) return std::optional<R>();
      return std::optional<R>(run(f));
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class F>
  decltype(auto) run(F& f) {
    try {
      return f(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace ostravane_sync
