/*
 * Lights a highlight when a row is fresh and puts it out after kHold, telling the changed callback
 * both times. The state is shared so that a pending callback can find out whether its owner still
 * exists.
 */
#include "ostravane_kit/fresh_highlight.hpp"

namespace ostravane_kit {

FreshHighlight::FreshHighlight(Scheduler& scheduler, std::function<void(bool, bool)> changed)
    : scheduler_(scheduler), state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
}

void FreshHighlight::appeared(bool fresh) {
  state_->fresh = fresh;
  if (fresh) flash();
}

// Flashes only on the step from false to true, whereas appeared flashes for any fresh row.
void FreshHighlight::set_fresh(bool fresh) {
  const bool was = state_->fresh;
  state_->fresh = fresh;
  if (fresh && !was) flash();
}

void FreshHighlight::flash() {
  if (!state_->lit) {
    state_->lit = true;
    if (state_->changed) state_->changed(true, false);
  }
  std::weak_ptr<State> weak = state_;
  scheduler_.after(kHold, [weak] {
    const auto state = weak.lock();
    if (!state || !state->lit) return;
    state->lit = false;
    if (state->changed) state->changed(false, true);
  });
}

}  // namespace ostravane_kit
