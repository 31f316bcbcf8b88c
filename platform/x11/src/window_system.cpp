#include "ostravane_platform/window_system.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "ostravane_platform/x11_windows.hpp"

namespace ostravane_platform {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Up to `count` 32-bit values of a window's property (a bounded read).
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type, uint32_t count) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr),
      std::free);
  if (!r || r->format != 32) return {};
  const int bytes = xcb_get_property_value_length(r.get());
  std::vector<uint32_t> out(static_cast<std::size_t>(bytes < 0 ? 0 : bytes / 4));
  if (!out.empty()) std::memcpy(out.data(), xcb_get_property_value(r.get()), out.size() * 4);
  return out;
}

void client_message(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                    const std::array<uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  xcb_send_event(c, 0, x11::root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// _NET_FRAME_EXTENTS: left, right, top, bottom (0 without decorations).
std::array<uint32_t, 4> extents(xcb_connection_t* c, xcb_window_t window) {
  const auto values = cardinals(c, window, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
  std::array<uint32_t, 4> out{};
  for (std::size_t i = 0; i < 4 && i < values.size(); ++i) out[i] = values[i];
  return out;
}

bool maximised(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, xcb_atom_t vert,
               xcb_atom_t horz) {
  const auto states = cardinals(c, window, state, XCB_ATOM_ATOM, 32);
  return std::ranges::any_of(states, [&](uint32_t s) { return s == vert || s == horz; });
}

// Takes the window out of its maximised state, which a window manager
// would otherwise keep over a move, and waits, as a call into the other
// application would, until the window manager has done it: the state goes
// first (up to half a second), then the decorations, which change with the
// state (up to a tenth of a second more, for a window manager whose
// decorations stay the same). The size written next is the client's, the
// outer size less the decorations.
void unmaximize(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t vert = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
  const xcb_atom_t horz = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
  if (!maximised(c, window, state, vert, horz)) return;
  const auto while_maximised = extents(c, window);
  // 0: remove; 1: a normal application's request.
  client_message(c, window, state, {0, vert, horz, 1, 0});
  xcb_flush(c);
  const auto wait = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait(std::chrono::milliseconds(500), [&] { return !maximised(c, window, state, vert, horz); });
  wait(std::chrono::milliseconds(100), [&] { return extents(c, window) != while_maximised; });
}

int whole(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

X11WindowSystem::X11WindowSystem(std::function<std::vector<LayoutScreen>()> screens)
    : screens_(std::move(screens)) {}

bool X11WindowSystem::trusted() { return x11::connection() != nullptr; }

std::optional<WindowSystem::Window> X11WindowSystem::focused_window(const RunningApp& app) {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr || app.window == 0) return std::nullopt;
  const auto window = static_cast<xcb_window_t>(app.window);
  const auto pid = cardinals(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
  // Gone, or another process's window by now.
  if (pid.empty() || static_cast<long>(pid.front()) != app.pid) return std::nullopt;
  return app.window;
}

std::optional<QRectF> X11WindowSystem::frame(Window window) {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return std::nullopt;
  const auto w = static_cast<xcb_window_t>(window);
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), std::free);
  if (!geometry) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, x11::root(), 0, 0),
                                      nullptr),
      std::free);
  if (!at) return std::nullopt;
  const auto e = extents(c, w);
  return QRectF(at->dst_x - static_cast<double>(e[0]), at->dst_y - static_cast<double>(e[2]),
                geometry->width + static_cast<double>(e[0] + e[1]),
                geometry->height + static_cast<double>(e[2] + e[3]));
}

void X11WindowSystem::set_size(Window window, QSizeF size) {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return;
  const auto w = static_cast<xcb_window_t>(window);
  const bool wm = x11::has_window_manager();
  if (wm) unmaximize(c, w);
  const auto e = extents(c, w);
  // The client's own size: the outer size less the decorations.
  const uint32_t width = static_cast<uint32_t>(std::max(1, whole(size.width()) - int(e[0] + e[1])));
  const uint32_t height =
      static_cast<uint32_t>(std::max(1, whole(size.height()) - int(e[2] + e[3])));
  if (wm) {
    // Gravity 0 (the window's own), width and height set (bits 10, 11),
    // from a normal application (bit 12).
    client_message(c, w, atom(c, "_NET_MOVERESIZE_WINDOW"),
                   {(1u << 10) | (1u << 11) | (1u << 12), 0, 0, width, height});
  } else {
    const uint32_t values[] = {width, height};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  }
  xcb_flush(c);
}

void X11WindowSystem::set_position(Window window, QPointF top_left) {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return;
  const auto w = static_cast<xcb_window_t>(window);
  const int x = whole(top_left.x());
  const int y = whole(top_left.y());
  if (x11::has_window_manager()) {
    unmaximize(c, w);
    // Static gravity (10) would place the client; north-west (1) places
    // the outer frame's corner, as asked. x and y set (bits 8, 9).
    client_message(c, w, atom(c, "_NET_MOVERESIZE_WINDOW"),
                   {1u | (1u << 8) | (1u << 9) | (1u << 12), static_cast<uint32_t>(x),
                    static_cast<uint32_t>(y), 0, 0});
  } else {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  }
  xcb_flush(c);
}

std::vector<LayoutScreen> X11WindowSystem::screens() {
  return screens_ ? screens_() : std::vector<LayoutScreen>{};
}

}  // namespace ostravane_platform
