/*
 * Pastes by faking Ctrl+V through XTEST on the process's own X11 connection. The target is
 * activated before the keys are sent, because faked keys go wherever the input focus is.
 */
#include "ostravane_platform/accessibility.hpp"

#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

#include "ostravane_platform/x11_windows.hpp"

namespace ostravane_platform {
namespace {

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kV = 0x76;

}  // namespace

bool X11Accessibility::trusted() {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return false;
  // xcb caches this reply and keeps ownership of it, so it must not be freed.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
  return ext != nullptr && ext->present;
}

bool X11Accessibility::post_paste(const std::optional<RunningApp>& target) {
  if (!trusted()) return false;
  xcb_connection_t* c = x11::connection();
  if (target) x11::activate(*target);
  const xcb_keycode_t control = x11::keycode(kControlL);
  const xcb_keycode_t v = x11::keycode(kV);
  if (control == 0 || v == 0) return false;
  const xcb_window_t root = x11::root();
  // V goes down and up inside Control's press and release, so that it arrives with Control held
  // and no key stays down.
  xcb_test_fake_input(c, XCB_KEY_PRESS, control, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, v, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, v, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, root, 0, 0, 0);
  // The round trip sends the queued events and waits until the server has handled them; no reply
  // means the connection failed.
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), std::free);
  return sync != nullptr;
}

}  // namespace ostravane_platform
