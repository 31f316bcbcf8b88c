// The recording delegate of tests.

#include "ostravane_sync_testing/recording_delegate.hpp"

#include <chrono>

namespace ostravane_sync {

using Kind = RecordingDelegate::Event::Kind;

// Every override funnels into this method, so the order of `events_` is the order in which calls
// took the lock. The lock is released before the notify, so a woken waiter can take the mutex at
// once.
void RecordingDelegate::add(Event e) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  changed_.notify_all();
}

void RecordingDelegate::space_changed(const id::SpaceId& space) {
  add(Event{.kind = Kind::space_changed, .space = space});
}

void RecordingDelegate::content_superseded(const ostravane_types::model::SupersedeInfo& info) {
  // Fields left out keep their defaults, so whole events can be compared with `==`.
  add(Event{.kind = Kind::content_superseded, .superseded = info});
}

void RecordingDelegate::transfer_progress(const id::NodeId& node, std::uint64_t done,
                                          std::uint64_t total) {
  add(Event{.kind = Kind::transfer_progress, .node = node, .done = done, .total = total});
}

void RecordingDelegate::signed_out() { add(Event{.kind = Kind::signed_out}); }

void RecordingDelegate::spaces_changed() { add(Event{.kind = Kind::spaces_changed}); }

void RecordingDelegate::shelf_changed(const id::SpaceId& space) {
  add(Event{.kind = Kind::shelf_changed, .space = space});
}

void RecordingDelegate::presence_changed(const id::SpaceId& space, const id::NodeId& node) {
  add(Event{.kind = Kind::presence_changed, .space = space, .node = node});
}

std::vector<RecordingDelegate::Event> RecordingDelegate::events() const {
  // The copy is made under the lock; events arriving later don't alter it.
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingDelegate::wait_for(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and counts from the first event ever recorded, so
  // events that came before the call count too. A timeout returns the predicate's last result.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
}

}  // namespace ostravane_sync
