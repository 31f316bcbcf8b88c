#pragma once
// The flash of a row that has just appeared or changed: lit at once, and
// 0.4 s later faded out over 1.2 s, 1.6 s in all. Each flash schedules its
// own fade; a fade that comes due hides the highlight even when a later
// flash lit it again meanwhile.

#include <chrono>
#include <functional>
#include <memory>

#include "ostravane_kit/scheduler.hpp"

namespace ostravane_kit {

class FreshHighlight {
 public:
  static constexpr std::chrono::milliseconds kHold{400};
  static constexpr std::chrono::milliseconds kFade{1200};

  // `changed(lit, animated)`: the highlight comes (without animation) or
  // goes (with the 1.2 s ease-out fade).
  explicit FreshHighlight(Scheduler& scheduler,
                          std::function<void(bool lit, bool animated)> changed = {});

  // The row came on screen with this value.
  void appeared(bool fresh);
  // The row's value changed; only a change to true flashes.
  void set_fresh(bool fresh);

  bool fresh() const { return state_->fresh; }
  bool lit() const { return state_->lit; }

 private:
  struct State {
    bool fresh = false;
    bool lit = false;
    std::function<void(bool, bool)> changed;
  };
  void flash();

  Scheduler& scheduler_;
  std::shared_ptr<State> state_;  // fades still due hold it weakly
};

}  // namespace ostravane_kit
