/*
 * Defines the app's animations as plain values and converts them to what Qt takes: easing curves,
 * milliseconds and spring parameters. enter, move, spring, row_transition and capped ask for the
 * reduced-motion setting on each call, so a change in it affects animations requested afterwards.
 * animate applies the enter curve and a capped duration to a whole group and starts it.
 */
#include "ostravane_kit/motion.hpp"

#include <QVariantAnimation>
#include <cmath>
#include <numbers>

#include "ostravane_platform/workspace.hpp"

namespace ostravane_kit {
namespace {

Motion::Animation bezier(QPointF c1, QPointF c2, double duration) {
  return {Motion::Animation::Curve::bezier, duration, c1, c2, 0};
}

Motion::Animation plain(Motion::Animation::Curve curve, double duration) {
  return {curve, duration, {}, {}, 0};
}

constexpr QPointF kEnter1{0.2, 0.8};
constexpr QPointF kEnter2{0.2, 1.0};

}  // namespace

QEasingCurve Motion::Animation::easing() const {
  switch (curve) {
    case Curve::ease_out:
      return QEasingCurve(QEasingCurve::OutQuad);
    case Curve::ease_in_out:
      return QEasingCurve(QEasingCurve::InOutQuad);
    case Curve::linear:
      return QEasingCurve(QEasingCurve::Linear);
    case Curve::bezier: {
      QEasingCurve e(QEasingCurve::BezierSpline);
      // The spline starts at (0,0) by itself and must end at (1,1) to be a complete easing; c1 and
      // c2 are the handles between.
      e.addCubicBezierSegment(c1, c2, QPointF(1, 1));
      return e;
    }
    case Curve::spring:
      // An approximation for users of easing curves: the damping fraction plays no part here, only
      // in qt_damping.
      return QEasingCurve(QEasingCurve::OutCubic);
  }
  return {};
}

int Motion::Animation::duration_ms() const {
  return static_cast<int>(std::lround(duration * 1000));
}

double Motion::Animation::qt_spring() const {
  if (curve != Curve::spring || duration <= 0) return 0;
  // With spring()'s 0.32 s the period is 3.2 units, so omega is about 1.963 and the result about
  // 3.86.
  const double omega = 2 * std::numbers::pi / (duration * 10);  // per 100 ms
  return omega * omega;
}

double Motion::Animation::qt_damping() const {
  if (curve != Curve::spring || duration <= 0) return 0;
  const double omega = 2 * std::numbers::pi / (duration * 10);
  // For 0.32 s and a fraction of 0.82 this is 2 * 0.82 * 1.963 / 10, about 0.32; short durations
  // are held at 1.
  return std::min(1.0, 2 * damping_fraction * omega / 10);
}

bool Motion::reduced() { return ostravane_platform::reduce_motion(); }

Motion::Animation Motion::enter() {
  if (reduced()) return plain(Animation::Curve::ease_out, kQuick);
  return bezier(kEnter1, kEnter2, kMedium);
}

Motion::Animation Motion::exit() { return bezier({0.4, 0.0}, {1.0, 1.0}, kQuick); }

Motion::Animation Motion::move() {
  if (reduced()) return plain(Animation::Curve::ease_in_out, kQuick);
  return bezier({0.65, 0.0}, {0.35, 1.0}, kMedium);
}

Motion::Animation Motion::spring() {
  if (reduced()) return plain(Animation::Curve::ease_out, kQuick);
  return {Animation::Curve::spring, 0.32, {}, {}, 0.82};
}

Motion::Animation Motion::progress() { return plain(Animation::Curve::linear, kSlow); }

Motion::Transition Motion::row_transition() {
  if (reduced()) return {true, false, true};
  return {true, true, true};
}

double Motion::capped(double seconds) {
  if (reduced() && seconds > kQuick) return kQuick;
  return seconds;
}

QParallelAnimationGroup* Motion::animate(
    double seconds, const std::function<void(QParallelAnimationGroup&)>& changes,
    std::function<void()> completion) {
  auto* group = new QParallelAnimationGroup;
  if (changes) changes(*group);
  const int ms = static_cast<int>(std::lround(capped(seconds) * 1000));
  // The duration given to bezier does not affect the easing; the capped ms above sets the length.
  const QEasingCurve curve = bezier(kEnter1, kEnter2, seconds).easing();
  for (int i = 0; i < group->animationCount(); ++i) {
    // Reaches direct children only: pauses and nested groups keep their own timing.
    if (auto* a = qobject_cast<QVariantAnimation*>(group->animationAt(i))) {
      a->setDuration(ms);
      a->setEasingCurve(curve);
    }
  }
  if (completion) {
    QObject::connect(group, &QAbstractAnimation::finished, group, std::move(completion));
  }
  // The group deletes itself once it stops, so the returned pointer must not be used after that.
  group->start(QAbstractAnimation::DeleteWhenStopped);
  return group;
}

}  // namespace ostravane_kit
