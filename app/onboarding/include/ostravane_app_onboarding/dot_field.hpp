#pragma once
// The sign-in pages' backdrop: two wavy bands of 1,400 small dots each, one
// in the accent colour low on the page and one in a cool grey high on it.
// The dots are placed by a fixed pseudo-random sequence, so the picture
// depends only on the size and the time; only the waves move with t.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <cstdint>
#include <vector>

#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_kit/scheduler.hpp"

namespace ostravane_app {

// SplitMix64: advances `state` by the standard increment and returns the
// mixed output.
std::uint64_t splitmix64(std::uint64_t& state);

struct Dot {
  int band = 0;  // 0: the accent band, 1: the grey band
  double x = 0;  // the ellipse's corner
  double y = 0;
  double d = 0;  // its width and height
  double a = 0;  // its opacity, before the view's
  bool operator==(const Dot&) const = default;
};

inline constexpr int kDotsPerBand = 1400;
// The grey band's colour, sRGB (0.55, 0.60, 0.70).
QColor dot_field_grey();

// The 2,800 dots of a width × height picture at time t (seconds since
// 1 January 2001), band 1 first. The generator starts from the state 7 for
// every picture and runs on through band 2.
std::vector<Dot> dot_field(double width, double height, double t);

// A picture that moves with the context's time: redrawn every `frame` on
// the context's scheduler while visible; with less motion asked its time is
// 0 and the redrawing stops. It takes no pointer input: clicks reach what
// lies under it.
class TimedPaintedItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  Q_PROPERTY(QColor accent READ accent WRITE set_accent NOTIFY accentChanged)
  // The time of the picture drawn last, and whether it moves.
  Q_PROPERTY(double time READ time NOTIFY timeChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  TimedPaintedItem(std::chrono::milliseconds frame, QQuickItem* parent);
  ~TimedPaintedItem() override;

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);
  QColor accent() const { return accent_; }
  void set_accent(const QColor& accent);
  double time() const { return time_; }
  bool running() const { return running_; }

 Q_SIGNALS:
  void contextChanged();
  void accentChanged();
  void timeChanged();
  void runningChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void restart();
  void tick();
  void set_running(bool running);

  std::chrono::milliseconds frame_;
  QPointer<OnboardingContext> context_;
  QColor accent_{47, 107, 255};
  double time_ = 0;
  bool running_ = false;
  ostravane_kit::Timer timer_;
};

// Draws dot_field at the context's time, each dot at a × `strength`, at
// most 20 times a second.
class DotFieldItem : public ostravane_app::TimedPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double strength READ strength WRITE set_strength NOTIFY strengthChanged)

 public:
  static constexpr std::chrono::milliseconds kFrame{50};

  explicit DotFieldItem(QQuickItem* parent = nullptr) : TimedPaintedItem(kFrame, parent) {}

  double strength() const { return strength_; }
  void set_strength(double strength);

  void paint(QPainter* painter) override;
  // Draws the dots of `size` at `t` with `painter` (the item's drawing, and
  // the benchmark's).
  static void draw(QPainter& painter, QSizeF size, double t, double strength, QColor accent);

 Q_SIGNALS:
  void strengthChanged();

 private:
  double strength_ = 1;
};

}  // namespace ostravane_app
