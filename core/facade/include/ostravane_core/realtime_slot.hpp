#pragma once
// The core object's realtime slot: at most one running realtime loop, held
// by its task handle under a plain mutex that is held only while the slot
// is looked at or replaced.
//
// The loop is handed in by the caller: a coroutine over a shared reference
// to the engine, its only state, that runs until it is aborted.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_core {

using RealtimeLoop =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<ostravane_sync::SyncEngine>)>;

class RealtimeSlot {
 public:
  RealtimeSlot() = default;
  RealtimeSlot(const RealtimeSlot&) = delete;
  RealtimeSlot& operator=(const RealtimeSlot&) = delete;
  // Releases the handle without aborting: a running loop goes on.
  ~RealtimeSlot() = default;

  // With the slot empty, or holding a task that has ended: spawns
  // `loop(engine)` on `rt` and keeps its handle (a finished handle is
  // released, nothing aborted). With a task still running: nothing. True
  // when a task was spawned. Does not wait for the task to run.
  bool start(ostravane_runtime::Runtime& rt, const RealtimeLoop& loop,
             std::shared_ptr<ostravane_sync::SyncEngine> engine);

  // Takes the handle out and asks its task to abort; the abort takes effect
  // at the task's next suspension, not before this returns. Nothing with
  // the slot empty. True when there was a handle.
  bool stop();

  // Whether the slot holds a task that has not ended.
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ostravane_runtime::Task<void>> task_;
};

}  // namespace ostravane_core
