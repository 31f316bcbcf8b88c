#pragma once
// Moving and resizing another application's window: the launcher's window
// layouts. Screens are given with the origin at the bottom-left corner of
// the primary screen and y growing upwards; a window's frame and the
// positions written are its outer frame's top-left corner, relative to the
// primary screen's top-left corner, y growing downwards.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <vector>

#include "ostravane_platform/running_app.hpp"

namespace ostravane_platform {

struct LayoutScreen {
  QRectF frame;    // y up from the primary's bottom
  QRectF visible;  // the frame less the panels and docks
  bool main = false;
  bool operator==(const LayoutScreen&) const = default;
};

class WindowSystem {
 public:
  using Window = unsigned long;
  virtual ~WindowSystem() = default;
  // Whether this process may move other applications' windows.
  virtual bool trusted() = 0;
  // The application's focused window, while it exists.
  virtual std::optional<Window> focused_window(const RunningApp& app) = 0;
  // The outer frame: its top-left corner and its size.
  virtual std::optional<QRectF> frame(Window window) = 0;
  virtual void set_size(Window window, QSizeF size) = 0;
  virtual void set_position(Window window, QPointF top_left) = 0;
  // The primary first.
  virtual std::vector<LayoutScreen> screens() = 0;
};

// Over the process's X11 connection (x11_windows.hpp): trusted whenever
// there is an X11 display (on Wayland no client may move another's
// window). The focused window is the one remembered in the target, while
// it exists and carries the target's _NET_WM_PID; frames include
// _NET_FRAME_EXTENTS; moves and resizes go to the window manager as
// _NET_MOVERESIZE_WINDOW, a maximised window taken out of
// _NET_WM_STATE_MAXIMIZED_* first, and without a window manager as
// ConfigureWindow. Every property read asks for a bounded length.
class X11WindowSystem final : public WindowSystem {
 public:
  // `screens`: the desktop's screens (Qt's, with the work areas), the
  // primary first.
  explicit X11WindowSystem(std::function<std::vector<LayoutScreen>()> screens);
  bool trusted() override;
  std::optional<Window> focused_window(const RunningApp& app) override;
  std::optional<QRectF> frame(Window window) override;
  void set_size(Window window, QSizeF size) override;
  void set_position(Window window, QPointF top_left) override;
  std::vector<LayoutScreen> screens() override;

 private:
  std::function<std::vector<LayoutScreen>()> screens_;
};

}  // namespace ostravane_platform
