// The realtime slot: one loop at a time.

#include "ostravane_core/realtime_slot.hpp"

#include <utility>

namespace ostravane_core {

bool RealtimeSlot::start(ostravane_runtime::Runtime& rt, const RealtimeLoop& loop,
                         std::shared_ptr<ostravane_sync::SyncEngine> engine) {
  std::lock_guard lock(mutex_);
  if (task_ && !task_->is_finished()) return false;
  // A finished handle is only released; its task has ended already.
  task_ = rt.spawn(loop(std::move(engine)));
  return true;
}

bool RealtimeSlot::stop() {
  std::optional<ostravane_runtime::Task<void>> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(task_, std::nullopt);
  }
  if (!taken) return false;
  taken->abort();
  return true;
}

bool RealtimeSlot::running() const {
  std::lock_guard lock(mutex_);
  return task_ && !task_->is_finished();
}

}  // namespace ostravane_core
