#pragma once
// Typing into another application for the person: the paste that the
// clipboard history and the launcher send after putting something on the
// pasteboard.

#include <optional>

#include "ostravane_platform/running_app.hpp"

namespace ostravane_platform {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether this process may send key presses to other applications.
  virtual bool trusted() = 0;
  // Activates `target` (when given) and presses Ctrl+V there; false when
  // not trusted.
  virtual bool post_paste(const std::optional<RunningApp>& target) = 0;
};

// X11's XTEST extension: trusted exactly when the server offers it.
class X11Accessibility final : public Accessibility {
 public:
  bool trusted() override;
  bool post_paste(const std::optional<RunningApp>& target) override;
};

}  // namespace ostravane_platform
