/*
 * Moves another application's focused window into a named layout. arrange() reads the window's
 * frame, flips it into coordinates whose y grows upwards, picks a screen, computes the target
 * there and flips it back for writing. Both flips have to use the same height.
 */
#include "ostravane_app/window_layout.hpp"

#include <algorithm>
#include <cmath>

#include "ostravane_platform/log.hpp"

namespace ostravane_app::window_layout {

using ostravane_platform::LayoutScreen;
using ostravane_platform::RunningApp;
using ostravane_platform::WindowSystem;

// v is the area to fill and r the window's present frame, which matters only for center and
// nextDisplay.
QRectF frame(WindowLayout layout, const QRectF& v, const QRectF& r) {
  const double x = v.x();
  const double y = v.y();
  const double w = v.width();
  const double h = v.height();
  switch (layout) {
    case WindowLayout::leftHalf:
      return {x, y, w * 0.5, h};
    case WindowLayout::rightHalf:
      return {x + w * 0.5, y, w * 0.5, h};
    case WindowLayout::topHalf:
      // y grows upwards: the upper half starts half way up.
      return {x, y + h * 0.5, w, h * 0.5};
    case WindowLayout::bottomHalf:
      return {x, y, w, h * 0.5};
    case WindowLayout::firstThird:
      return {x, y, w / 3, h};
    case WindowLayout::centerThird:
      return {x + w / 3, y, w / 3, h};
    case WindowLayout::lastThird:
      return {x + 2 * w / 3, y, w / 3, h};
    case WindowLayout::firstTwoThirds:
      return {x, y, 2 * w / 3, h};
    case WindowLayout::lastTwoThirds:
      return {x + w / 3, y, 2 * w / 3, h};
    case WindowLayout::maximize:
      return {x, y, w, h};
    case WindowLayout::almostMaximize:
      // A margin of 5% on each side: an area 1000 wide gives an offset of 50 and a width of 900.
      return {x + w * 0.05, y + h * 0.05, w - 2 * (w * 0.05), h - 2 * (h * 0.05)};
    case WindowLayout::center:
    case WindowLayout::nextDisplay:
      break;
  }
  // Keeps the window's size but cuts it to the area: 1200 wide on an area of 1000 becomes 1000,
  // centred.
  const double width = std::min(w, r.width());
  const double height = std::min(h, r.height());
  return {x + w * 0.5 - width * 0.5, y + h * 0.5 - height * 0.5, width, height};
}

// Rounds outwards, so the result covers the whole input. The centre third of a width of 1000 runs
// from 333.3 to 666.7 and becomes 333 to 667, 334 wide. With y growing upwards, Qt's top() is the
// lower edge.
QRectF integral(const QRectF& rect) {
  const double left = std::floor(rect.left());
  const double bottom = std::floor(rect.top());
  const double right = std::ceil(rect.left() + rect.width());
  const double top = std::ceil(rect.top() + rect.height());
  return {left, bottom, right - left, top - bottom};
}

// With p = 1000, a rect at y = 600 and 300 high lands at 1000 - 900 = 100. The flip is its own
// inverse, so from_top_left uses the same formula.
QRectF to_top_left(const QRectF& rect, double p) {
  return {rect.x(), p - (rect.y() + rect.height()), rect.width(), rect.height()};
}

QRectF from_top_left(const QRectF& rect, double p) {
  return {rect.x(), p - (rect.y() + rect.height()), rect.width(), rect.height()};
}

std::optional<ArrangeFailure> arrange(WindowLayout layout, const std::optional<RunningApp>& target,
                                      WindowSystem& system) {
  // Permission is checked first, so that its absence is reported as such and not as a missing
  // window.
  if (!system.trusted()) return ArrangeFailure::notTrusted;
  if (!target) return ArrangeFailure::noWindow;
  const auto window = system.focused_window(*target);
  if (!window) return ArrangeFailure::noWindow;
  const auto read = system.frame(*window);
  if (!read) return ArrangeFailure::noWindow;
  const auto screens = system.screens();
  if (screens.empty()) return ArrangeFailure::noWindow;
  const double p = screens.front().frame.height();
  const QRectF r = from_top_left(*read, p);

  // The screen holding the window's centre, else the main one, else the
  // first.
  const QPointF centre(r.x() + r.width() / 2, r.y() + r.height() / 2);
  // The far edges are excluded, so a centre exactly on the border between two adjoining screens
  // belongs to one of them.
  auto chosen = std::ranges::find_if(screens, [&](const LayoutScreen& s) {
    const QRectF& f = s.frame;
    return centre.x() >= f.x() && centre.x() < f.x() + f.width() && centre.y() >= f.y() &&
           centre.y() < f.y() + f.height();
  });
  if (chosen == screens.end()) chosen = std::ranges::find_if(screens, &LayoutScreen::main);
  if (chosen == screens.end()) chosen = screens.begin();
  // Steps to the following screen and wraps from the last to the first. With a single screen the
  // window is just centred where it is.
  if (layout == WindowLayout::nextDisplay && screens.size() >= 2) {
    ++chosen;
    if (chosen == screens.end()) chosen = screens.begin();
  }

  const QRectF t = integral(frame(layout, chosen->visible, r));
  const QRectF written = to_top_left(t, p);
  system.set_size(*window, t.size());
  system.set_position(*window, written.topLeft());
  // Asks for the size again at the new place, in case the first request was limited by where the
  // window stood before.
  system.set_size(*window, t.size());
  return std::nullopt;
}

}  // namespace ostravane_app::window_layout

namespace ostravane_app {

std::optional<ArrangeFailure> AccessibilityArranger::apply(
    WindowLayout layout, const std::optional<ostravane_platform::RunningApp>& to) {
  return window_layout::arrange(layout, to, *system_);
}

// Shows no dialog; it only writes the reason to the log.
void AccessibilityArranger::prompt_for_trust() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "Windows");
  log.info(
      "moving other applications' windows needs an X11 session; this desktop does not allow it");
}

}  // namespace ostravane_app
