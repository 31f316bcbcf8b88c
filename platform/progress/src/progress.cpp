/*
 * Guards the counts, kinds and cancellation state with one mutex, held only for the length of a
 * call, so two getters in a row may see different moments. cancel() and set_cancellation_handler()
 * settle under that lock which of them runs the handler, and call it after letting go.
 */
#include "ostravane_platform/progress.hpp"

#include <utility>

namespace ostravane_platform {

std::int64_t Progress::total_unit_count() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Progress::set_total_unit_count(std::int64_t count) {
  std::lock_guard lock(mutex_);
  total_ = count;
}

std::int64_t Progress::completed_unit_count() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void Progress::set_completed_unit_count(std::int64_t count) {
  std::lock_guard lock(mutex_);
  completed_ = count;
}

double Progress::fraction_completed() const {
  std::lock_guard lock(mutex_);
  if (total_ <= 0) return 0.0;
  // The ratio is not clamped: 5 completed of 4 gives 1.25.
  return static_cast<double>(completed_) / static_cast<double>(total_);
}

ProgressKind Progress::kind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

void Progress::set_kind(ProgressKind kind) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
}

FileOperationKind Progress::file_operation_kind() const {
  std::lock_guard lock(mutex_);
  return file_operation_;
}

void Progress::set_file_operation_kind(FileOperationKind kind) {
  std::lock_guard lock(mutex_);
  file_operation_ = kind;
}

void Progress::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taken in the same locked step that sets the flag, so a racing setter either stored its
    // handler before this or sees cancelled_ and runs it itself.
    handler = std::exchange(handler_, nullptr);
  }
  if (handler) handler();
}

bool Progress::is_cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Progress::set_cancellation_handler(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      handler_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

}  // namespace ostravane_platform
