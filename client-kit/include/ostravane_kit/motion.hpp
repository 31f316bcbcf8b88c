#pragma once
// The windows' one vocabulary of motion: durations, curves and the row
// transition, most of which give way to short eases or plain fades when the
// person asked the desktop for less motion. The reduced forms are chosen at
// every access, so a change of the setting shows at the next animation.

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPointF>
#include <functional>

namespace ostravane_kit {

namespace Motion {

// Durations in seconds.
inline constexpr double kInstant = 0.08;
inline constexpr double kQuick = 0.15;
inline constexpr double kMedium = 0.24;
inline constexpr double kSlow = 0.4;
inline constexpr double kHighlight = 1.6;

struct Animation {
  enum class Curve { ease_out, ease_in_out, linear, bezier, spring };

  Curve curve = Curve::linear;
  double duration = 0;  // seconds; for a spring, its response
  QPointF c1;           // the Bézier curve's control points
  QPointF c2;
  double damping_fraction = 0;  // a spring's; 1 is critically damped

  // The curve for QEasingCurve users (a spring's is its settling ease).
  QEasingCurve easing() const;
  int duration_ms() const;
  // A spring as Qt Quick's SpringAnimation takes it: the pull (spring, the
  // angular frequency 2π / response, squared, in 1 / (100 ms)²) and the
  // damping (2 ζ ω, in the same unit, within SpringAnimation's 0 to 1 range).
  double qt_spring() const;
  double qt_damping() const;

  bool operator==(const Animation&) const = default;
};

// How rows come and go.
struct Transition {
  bool fade_in = true;
  bool move_in_from_top = false;  // on insertion, together with the fade
  bool fade_out = true;
  bool operator==(const Transition&) const = default;
};

// The desktop's reduce-motion setting, read anew each time.
bool reduced();

Animation enter();
Animation exit();
Animation move();
Animation spring();
Animation progress();
Transition row_transition();

// The duration an animation group runs for: `seconds`, except at most
// 0.15 s when motion is reduced.
double capped(double seconds);

// Runs `changes` to fill a parallel animation group, gives every animation
// in it the capped duration and the entering curve (control points
// (0.2, 0.8), (0.2, 1.0)), starts it and calls `completion` when it ends.
// The group deletes itself when it stops; it belongs to the calling thread.
QParallelAnimationGroup* animate(double seconds,
                                 const std::function<void(QParallelAnimationGroup&)>& changes,
                                 std::function<void()> completion = {});

}  // namespace Motion

}  // namespace ostravane_kit
