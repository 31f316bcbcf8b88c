#pragma once

#include <string>

namespace ostravane_platform {

// A running application with a window on the desktop.
struct RunningApp {
  long pid = 0;
  unsigned long window = 0;  // the X window that was active
  std::string name;          // its WM_CLASS class
  bool operator==(const RunningApp&) const = default;
};

}  // namespace ostravane_platform
