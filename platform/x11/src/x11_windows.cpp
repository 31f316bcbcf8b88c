/*
 * Holds the process's single X11 connection and the window queries and requests made over it. The
 * first call to connection() or root() opens it, and the result, a failure included, is kept from
 * then on. Finding the active application and activating one both depend on has_window_manager:
 * with a manager they go through its root window properties and messages, without one they use the
 * server's input focus directly.
 */
#include "ostravane_platform/x11_windows.hpp"

#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace ostravane_platform::x11 {
namespace {

bool on_wayland() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::string_view(type) == "wayland";
}

struct Display {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
};

// The static is initialised once, even with several threads calling, so a later change to the
// environment has no effect.
Display& display() {
  static Display d = [] {
    Display out;
    // A Wayland session often sets DISPLAY too, for Xwayland, so the session type is tested as
    // well.
    if (on_wayland() || std::getenv("DISPLAY") == nullptr) return out;
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect does not return null on failure; it returns a connection in an error state,
    // which still has to be disconnected.
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return out;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps to the screen that DISPLAY names: ":0.1" gives screen number 1, so one step from the
    // first root.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    out.conn = conn;
    out.root = it.data->root;
    return out;
  }();
  return d;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The 0 lets the server create an unknown name, so XCB_ATOM_NONE means that the request itself
// failed.
xcb_atom_t atom(const char* name) {
  xcb_connection_t* c = connection();
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first 32-bit value of a window's property; nothing when unset.
std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  xcb_connection_t* c = connection();
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr),
      std::free);
  // An unset property has format 0, and one of another type comes back without a value, so both
  // give nothing.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(r.get()), 4);
  return value;
}

// WM_CLASS's class part (its second string).
std::string window_class(xcb_window_t window) {
  xcb_connection_t* c = connection();
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
      std::free);
  if (!r) return {};
  const int length = xcb_get_property_value_length(r.get());
  std::string_view text(static_cast<const char*>(xcb_get_property_value(r.get())),
                        static_cast<std::size_t>(length < 0 ? 0 : length));
  // The property holds two strings, each ended by a zero byte: "editor\0Editor\0" gives "Editor".
  // Text without a zero byte is returned whole.
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) return std::string(text);
  auto rest = text.substr(nul + 1);
  return std::string(rest.substr(0, rest.find('\0')));
}

}  // namespace

// Asked of the server at each call, since a window manager can start or end while this process
// runs.
bool has_window_manager() {
  if (connection() == nullptr) return false;
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const auto named = cardinal(root(), check, XCB_ATOM_WINDOW).value_or(0);
  return named != 0 && cardinal(named, check, XCB_ATOM_WINDOW).value_or(0) == named;
}

xcb_connection_t* connection() { return display().conn; }
xcb_window_t root() { return display().root; }

std::optional<RunningApp> active_app() {
  xcb_connection_t* c = connection();
  if (c == nullptr) return std::nullopt;
  // The window manager keeps _NET_ACTIVE_WINDOW; one that has gone may
  // have left it naming a window that is gone too.
  xcb_window_t window =
      has_window_manager()
          ? cardinal(root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW).value_or(XCB_WINDOW_NONE)
          : XCB_WINDOW_NONE;
  // Also reached when a running window manager names no active window.
  if (window == XCB_WINDOW_NONE) {
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), std::free);
    if (focus) window = focus->focus;
  }
  // None and PointerRoot are special focus values rather than windows, and the root belongs to no
  // application.
  if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root()) {
    return std::nullopt;
  }
  RunningApp app;
  app.window = window;
  // A window without the property is still reported, with pid 0.
  app.pid = cardinal(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL).value_or(0);
  app.name = window_class(window);
  return app;
}

bool activate(const RunningApp& app) {
  xcb_connection_t* c = connection();
  if (c == nullptr || app.window == 0) return false;
  const auto window = static_cast<xcb_window_t>(app.window);
  if (has_window_manager()) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;  // from a pager: the person asked for it
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Goes to the root window with the substructure masks, which is how EWMH requests reach the
    // window manager.
    xcb_send_event(c, 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Should the window go away, the focus reverts to the pointer's window rather than to none.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  }
  // Sends what is queued and waits for the server. True means that the server has handled the
  // request, not that the window manager has acted on it.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), std::free);
  return sync != nullptr;
}

xcb_keycode_t keycode(xcb_keysym_t keysym) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return 0;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(c), xcb_key_symbols_free);
  // Null when no key gives the keysym; otherwise a list of keycodes, of which the first is used.
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols.get(), keysym), std::free);
  return codes ? codes.get()[0] : 0;
}

void keep_on_all_desktops_above(xcb_window_t window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return;
  const uint32_t all = 0xFFFFFFFF;
  const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");
  const xcb_atom_t state = atom("_NET_WM_STATE");
  const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
  const xcb_atom_t sticky = atom("_NET_WM_STATE_STICKY");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
  const xcb_atom_t states[] = {above, sticky};
  // Replaces the whole list, so states set on the window earlier are dropped.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 2, states);
  // A mapped window asks the window manager.
  const auto ask = [&](xcb_atom_t type, const std::array<uint32_t, 5>& data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    xcb_send_event(c, 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  };
  // The 1 after the desktop marks a normal application's request.
  ask(desktop, {all, 1, 0, 0, 0});
  // The leading 1 adds both states in one message; the later 1 again marks a normal application.
  ask(state, {1, above, sticky, 1, 0});
  // No reply is awaited here, so without the flush the requests could stay in the buffer.
  xcb_flush(c);
}

}  // namespace ostravane_platform::x11
