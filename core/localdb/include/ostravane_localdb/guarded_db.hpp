#pragma once
// A LocalDb behind its owner's mutex.  Each use holds the mutex for one
// operation or one whole transaction, so nothing else runs on the connection
// in between.  A use that ends abnormally (an exception leaves it) poisons
// the mutex: every later use fails with the local-database error "poisoned".

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "ostravane_localdb/local_db.hpp"

namespace ostravane_localdb {

class GuardedDb {
 public:
  explicit GuardedDb(LocalDb db) : db_(std::move(db)) {}

  // Runs `f(LocalDb&)`, which returns a Result, under the mutex.
  template <typename F>
  auto with(F&& f) -> std::invoke_result_t<F&, LocalDb&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned_error());
    try {
      return f(db_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs `f(LocalDb&)` between "BEGIN IMMEDIATE" and "COMMIT" under one hold
  // of the mutex; the first failure rolls back and is returned.  An
  // exception rolls back too (so no write lock is left behind for other
  // processes) and poisons the mutex.
  template <typename F>
  auto transaction(F&& f) -> std::invoke_result_t<F&, LocalDb&> {
    using R = std::invoke_result_t<F&, LocalDb&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned_error());
    if (auto b = db_.begin_immediate(); !b) return std::unexpected(b.error());
    try {
      R r = f(db_);
      if (!r) {
        db_.rollback();
        return r;
      }
      if (auto c = db_.commit(); !c) {
        db_.rollback();
        return std::unexpected(c.error());
      }
      return r;
    } catch (...) {
      poisoned_ = true;
      db_.rollback();
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  static CoreError poisoned_error() { return CoreError::local_database("poisoned"); }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  LocalDb db_;
};

}  // namespace ostravane_localdb
