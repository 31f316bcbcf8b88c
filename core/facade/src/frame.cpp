// The operation frame's texts and its task numbers.

#include "ostravane_core/frame.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include "ostravane_types/id.hpp"

namespace ostravane_core::detail {

using ostravane_ffi::FfiError;

namespace {
// Begins the text of every error built below. task_failed also looks for it at the start of a
// message, so a change here must match the runtime's own wording.
constexpr std::string_view kTaskFailed = "task failed: ";
}  // namespace

// Counts from 1 for the whole process: the first caller gets 1, the next 2. Relaxed order is
// enough, since the atomic add alone keeps numbers distinct and no other data is published through
// it.
std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

FfiError panicked(std::uint64_t task, std::exception_ptr failure) {
  std::string text = std::string(kTaskFailed) + "task " + std::to_string(task) + " panicked";
  try {
    // Rethrowing a null exception_ptr is undefined, so a null one leaves the text at "panicked".
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += " with message " + ostravane_types::id::escape_debug(e.what());
  } catch (...) {
    // No text to show.
  }
  return FfiError(FfiError::Case::Other, std::move(text));
}

FfiError task_cancelled(std::uint64_t task) {
  return FfiError(FfiError::Case::Other,
                  std::string(kTaskFailed) + "task " + std::to_string(task) + " was cancelled");
}

FfiError task_failed(std::uint64_t task, const ostravane_types::CoreError& error) {
  // The runtime words its own failures "task failed: ..." already.
  const std::string& message = error.message();
  // Passed on unchanged to avoid a doubled prefix. Any other error of task 3 reads "task failed:
  // task 3 failed: " and then its to_string text.
  if (message.starts_with(kTaskFailed)) return FfiError(FfiError::Case::Other, message);
  return FfiError(FfiError::Case::Other, std::string(kTaskFailed) + "task " + std::to_string(task) +
                                             " failed: " + error.to_string());
}

}  // namespace ostravane_core::detail
