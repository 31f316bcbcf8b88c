/*
 * Draws a field of small drifting dots in two wavy bands and runs the clock that animates it. The
 * dots are computed afresh from size and time at every paint, so no dot state is kept between
 * frames. The timed base item reads the time from the context on a repeating timer, stores it and
 * asks for a repaint. A change of context, visibility or scene restarts that timer, and reduced
 * motion stops it and holds the time at zero.
 */
#include "ostravane_app_onboarding/dot_field.hpp"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace ostravane_app {
namespace {

struct Band {
  double centre;     // fraction of the height
  double amplitude;  // factor of the wave
  double phase;
};
constexpr Band kBands[2] = {{0.78, 0.9, 0.0}, {0.30, 0.7, 2.1}};

// The shift keeps the top 53 bits, as many as a double holds exactly, and the factor 2^-53 brings
// them into the range from 0 up to but not including 1.
double unit(std::uint64_t& state) {
  return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53;
}

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

QColor dot_field_grey() { return QColor::fromRgbF(0.55f, 0.60f, 0.70f); }

std::vector<Dot> dot_field(double width, double height, double t) {
  std::vector<Dot> dots;
  dots.reserve(2 * kDotsPerBand);
  // The seed is the same at every call, so dot i draws the same four numbers in each frame and t
  // alone moves it. A seed that varied would make the dots jump about.
  std::uint64_t state = 7;
  for (int b = 0; b < 2; ++b) {
    const Band& band = kBands[b];
    for (int i = 0; i < kDotsPerBand; ++i) {
      const double u1 = unit(state);
      const double u2 = unit(state);
      const double u3 = unit(state);
      const double u4 = unit(state);
      Dot dot;
      dot.band = b;
      dot.x = u1 * width;
      const double s = width > 0 ? dot.x / width : 0;
      const double base = std::sin(s * std::numbers::pi * 1.6 + band.phase + 0.08 * t) * height *
                              0.16 * band.amplitude +
                          band.centre * height;
      // The band fans out to the right: at s = 0 a dot lies at most 0.4 * 0.11 = 0.044 of the
      // height from the wave, at s = 1 up to 0.154, before the slow swelling by up to 30 percent.
      const double spread = (s + 0.4) * ((u2 - 0.5) * height * 0.22);
      dot.y = spread * (1 + 0.3 * std::sin(6 * s + 0.2 * t)) + base;
      dot.d = u3 * 0.9 + 0.6;
      dot.a = u4 * 0.3 + 0.08;
      dots.push_back(dot);
    }
  }
  return dots;
}

TimedPaintedItem::TimedPaintedItem(std::chrono::milliseconds frame, QQuickItem* parent)
    : QQuickPaintedItem(parent), frame_(frame) {
  setAntialiasing(true);
  // The controls on top take every click.
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
}

TimedPaintedItem::~TimedPaintedItem() { timer_.cancel(); }

void TimedPaintedItem::set_context(OnboardingContext* context) {
  if (context == context_) return;
  context_ = context;
  Q_EMIT contextChanged();
  restart();
}

void TimedPaintedItem::set_accent(const QColor& accent) {
  if (accent == accent_) return;
  accent_ = accent;
  Q_EMIT accentChanged();
  update();
}

void TimedPaintedItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemVisibleHasChanged || change == ItemSceneChange) restart();
}

void TimedPaintedItem::restart() {
  timer_.cancel();
  timer_ = {};
  set_running(false);
  if (!context_) return;
  // One tick comes before the checks, so a hidden or motionless item still has a time and a
  // picture.
  tick();
  if (!isVisible() || context_->reduce_motion()) return;
  set_running(true);
  timer_ = context_->scheduler().every(frame_, [this] { tick(); });
}

void TimedPaintedItem::tick() {
  if (!context_) return;
  const bool still = context_->reduce_motion();
  const double t = still ? 0.0 : context_->now_seconds();
  // Reduced motion is asked for at each tick, so switching it on ends a running animation from
  // inside its own callback.
  if (still) {
    timer_.cancel();
    set_running(false);
  }
  if (t != time_) {
    time_ = t;
    Q_EMIT timeChanged();
  }
  update();
}

void TimedPaintedItem::set_running(bool running) {
  if (running == running_) return;
  running_ = running;
  Q_EMIT runningChanged();
}

void DotFieldItem::set_strength(double strength) {
  if (strength == strength_) return;
  strength_ = strength;
  Q_EMIT strengthChanged();
  update();
}

void DotFieldItem::paint(QPainter* painter) { draw(*painter, size(), time(), strength_, accent()); }

void DotFieldItem::draw(QPainter& painter, QSizeF size, double t, double strength, QColor accent) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor colours[2] = {accent, dot_field_grey()};
  for (const Dot& dot : dot_field(size.width(), size.height(), t)) {
    QColor c = colours[dot.band];
    c.setAlphaF(static_cast<float>(dot.a * strength));
    painter.setBrush(c);
    painter.drawEllipse(QRectF(dot.x, dot.y, dot.d, dot.d));
  }
}

}  // namespace ostravane_app
