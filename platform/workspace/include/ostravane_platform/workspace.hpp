#pragma once
// The desktop's settings the windows follow.

#include <optional>

namespace ostravane_platform {

// Whether the person asked the desktop for less motion: the desktop's
// animations setting ("enable-animations" of org.gnome.desktop.interface)
// through the settings portal, off when no portal answers. The portal is
// asked at most once a second with a short time limit; between asks the last
// answer holds.
bool reduce_motion();

// Fixes the answer (tests, and a person's own choice in the application);
// nothing goes back to the portal. Either way the portal's last answer is
// forgotten, so that the next read without an override asks it again.
void set_reduce_motion_override(std::optional<bool> value);

}  // namespace ostravane_platform
