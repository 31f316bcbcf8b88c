#pragma once
// The progress of one piece of work, shared between the side that does the
// work and the side that shows it (or may cancel it). Every member may be
// called from any thread.
//
// Cancelling marks the progress cancelled and runs its cancellation handler
// once, on the cancelling thread, outside the progress's lock (so the
// handler may read the progress back). A handler set on a progress that is
// already cancelled runs at once, on the setting thread: the worker may set
// its handler after the other side cancelled.

#include <cstdint>
#include <functional>
#include <mutex>

namespace ostravane_platform {

enum class ProgressKind { none, file };

enum class FileOperationKind { none, downloading, uploading, copying };

class Progress {
 public:
  explicit Progress(std::int64_t total_unit_count = 0) : total_(total_unit_count) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::int64_t total_unit_count() const;
  void set_total_unit_count(std::int64_t count);
  std::int64_t completed_unit_count() const;
  void set_completed_unit_count(std::int64_t count);
  // completed / total, 0 while the total is 0 or less.
  double fraction_completed() const;

  ProgressKind kind() const;
  void set_kind(ProgressKind kind);
  FileOperationKind file_operation_kind() const;
  void set_file_operation_kind(FileOperationKind kind);

  void cancel();
  bool is_cancelled() const;
  // Replaces a handler that has not run yet; on a cancelled progress runs
  // `handler` at once instead.
  void set_cancellation_handler(std::function<void()> handler);

 private:
  mutable std::mutex mutex_;
  std::int64_t total_;
  std::int64_t completed_ = 0;
  ProgressKind kind_ = ProgressKind::none;
  FileOperationKind file_operation_ = FileOperationKind::none;
  bool cancelled_ = false;
  std::function<void()> handler_;
};

}  // namespace ostravane_platform
