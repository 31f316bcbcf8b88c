#pragma once
// Where each window layout puts a window, and arranging the focused window
// of another application over a WindowSystem. Frames are in the screens'
// coordinates (origin at the primary screen's bottom-left, y up); the
// window system reads and writes top-left positions, converted here with
// the primary screen's height.

#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_platform/running_app.hpp"
#include "ostravane_platform/window_system.hpp"

namespace ostravane_app::window_layout {

// The layout's frame on the visible frame V for a window whose frame is R.
QRectF frame(WindowLayout layout, const QRectF& visible, const QRectF& window);
// The smallest rectangle with whole-number edges that holds `rect`.
QRectF integral(const QRectF& rect);
// A rectangle of the screens' coordinates as a top-left one, and back,
// with P the primary screen's height.
QRectF to_top_left(const QRectF& rect, double primary_height);
QRectF from_top_left(const QRectF& rect, double primary_height);

// Trust, then the target, its focused window and its frame; the screen
// holding the window's centre (else the main one, else the first), the
// next one for nextDisplay; then the size, the position and the size again.
std::optional<ArrangeFailure> arrange(WindowLayout layout,
                                      const std::optional<ostravane_platform::RunningApp>& target,
                                      ostravane_platform::WindowSystem& system);

}  // namespace ostravane_app::window_layout

namespace ostravane_app {

// The launcher's arranger over a window system. There is no prompt for the
// right to move windows here: asking for it writes a log line.
class AccessibilityArranger final : public WindowArranger {
 public:
  explicit AccessibilityArranger(std::shared_ptr<ostravane_platform::WindowSystem> system)
      : system_(std::move(system)) {}
  std::optional<ArrangeFailure> apply(
      WindowLayout layout, const std::optional<ostravane_platform::RunningApp>& to) override;
  void prompt_for_trust() override;

 private:
  std::shared_ptr<ostravane_platform::WindowSystem> system_;
};

}  // namespace ostravane_app
