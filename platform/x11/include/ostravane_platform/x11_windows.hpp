#pragma once
// The X11 calls the desktop stand-ins share, over one connection of the
// process's own to $DISPLAY (not the toolkit's). On Wayland, or without a
// display, there is none and every call answers nothing or false.

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "ostravane_platform/running_app.hpp"

namespace ostravane_platform::x11 {

// The process's connection; null on Wayland or without a reachable display.
xcb_connection_t* connection();
xcb_window_t root();

// An EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a
// window whose own property names itself. (One that ended without cleaning
// up leaves the root's property naming a window that is gone.)
bool has_window_manager();

// The active window's application (EWMH _NET_ACTIVE_WINDOW while a window
// manager runs, else the window that has the input focus) with its
// _NET_WM_PID and WM_CLASS.
std::optional<RunningApp> active_app();
// Asks the window manager to activate the app's window; without a window
// manager, gives it the input focus and raises it.
bool activate(const RunningApp& app);

// Keeps a window of ours on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF)
// and above other windows, full-screen ones included
// (_NET_WM_STATE_ABOVE, _NET_WM_STATE_STICKY): set before it is mapped,
// and asked of the window manager once it is.
void keep_on_all_desktops_above(xcb_window_t window);

// The keycode that types `keysym` without modifiers; 0 when none.
xcb_keycode_t keycode(xcb_keysym_t keysym);

}  // namespace ostravane_platform::x11
