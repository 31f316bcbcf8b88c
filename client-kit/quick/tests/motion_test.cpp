// Motion's members, the animation-group runner, and the row highlight on a
// manual scheduler.
#include "ostravane_kit/motion.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_kit/fresh_highlight.hpp"
#include "ostravane_kit_quick/quick.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using ostravane_kit::FreshHighlight;
using ostravane_kit::ManualScheduler;
namespace Motion = ostravane_kit::Motion;
using Curve = Motion::Animation::Curve;

class MotionTest : public ::testing::Test {
 protected:
  void TearDown() override { ostravane_platform::set_reduce_motion_override(std::nullopt); }
  static void reduce(bool on) { ostravane_platform::set_reduce_motion_override(on); }
};

TEST_F(MotionTest, EachMemberReducedAndNot) {
  EXPECT_EQ(Motion::kInstant, 0.08);
  EXPECT_EQ(Motion::kQuick, 0.15);
  EXPECT_EQ(Motion::kMedium, 0.24);
  EXPECT_EQ(Motion::kSlow, 0.4);
  EXPECT_EQ(Motion::kHighlight, 1.6);

  const Motion::Animation enter{Curve::bezier, 0.24, {0.2, 0.8}, {0.2, 1.0}, 0};
  const Motion::Animation exit{Curve::bezier, 0.15, {0.4, 0.0}, {1.0, 1.0}, 0};
  const Motion::Animation move{Curve::bezier, 0.24, {0.65, 0.0}, {0.35, 1.0}, 0};
  const Motion::Animation spring{Curve::spring, 0.32, {}, {}, 0.82};
  const Motion::Animation progress{Curve::linear, 0.4, {}, {}, 0};
  const Motion::Animation ease_out{Curve::ease_out, 0.15, {}, {}, 0};
  const Motion::Animation ease_in_out{Curve::ease_in_out, 0.15, {}, {}, 0};

  reduce(false);
  EXPECT_FALSE(Motion::reduced());
  EXPECT_EQ(Motion::enter(), enter);
  EXPECT_EQ(Motion::exit(), exit);
  EXPECT_EQ(Motion::move(), move);
  EXPECT_EQ(Motion::spring(), spring);
  EXPECT_EQ(Motion::progress(), progress);
  EXPECT_EQ(Motion::row_transition(), (Motion::Transition{true, true, true}));

  // The setting is read at each access.
  reduce(true);
  EXPECT_TRUE(Motion::reduced());
  EXPECT_EQ(Motion::enter(), ease_out);
  EXPECT_EQ(Motion::exit(), exit);
  EXPECT_EQ(Motion::move(), ease_in_out);
  EXPECT_EQ(Motion::spring(), ease_out);
  EXPECT_EQ(Motion::progress(), progress);
  EXPECT_EQ(Motion::row_transition(), (Motion::Transition{true, false, true}));
}

TEST_F(MotionTest, CurvesAsQtTakesThem) {
  reduce(false);
  const QEasingCurve enter = Motion::enter().easing();
  EXPECT_EQ(enter.type(), QEasingCurve::BezierSpline);
  // The curve (0.2, 0.8), (0.2, 1.0) is well past half way at a quarter.
  EXPECT_GT(enter.valueForProgress(0.25), 0.6);
  EXPECT_DOUBLE_EQ(enter.valueForProgress(1.0), 1.0);
  const QEasingCurve exit = Motion::exit().easing();
  EXPECT_LT(exit.valueForProgress(0.25), 0.15);  // an ease in
  EXPECT_EQ(Motion::progress().easing().type(), QEasingCurve::Linear);
  EXPECT_EQ(Motion::enter().duration_ms(), 240);
  // The spring mapped onto SpringAnimation's ranges; a stiffer or more
  // damped spring maps to larger values.
  const auto spring = Motion::spring();
  EXPECT_GT(spring.qt_spring(), 0);
  EXPECT_GT(spring.qt_damping(), 0);
  EXPECT_LE(spring.qt_damping(), 1);
  auto stiffer = spring;
  stiffer.duration = 0.2;
  EXPECT_GT(stiffer.qt_spring(), spring.qt_spring());
  auto looser = spring;
  looser.damping_fraction = 0.4;
  EXPECT_LT(looser.qt_damping(), spring.qt_damping());
  EXPECT_EQ(Motion::progress().qt_spring(), 0);
}

// A property to animate.
class Target : public QObject {
 public:
  Target() { setProperty("x", 0.0); }
};

TEST_F(MotionTest, AnimateCapsTheDurationAndCompletes) {
  int argc = 1;
  char name[] = "motion";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(argc, argv);
  struct Case {
    bool reduced;
    double seconds;
    int expected_ms;
  };
  for (const Case& c :
       {Case{true, 0.4, 150}, Case{true, 0.1, 100}, Case{false, 0.4, 400}, Case{true, 0.15, 150}}) {
    SCOPED_TRACE(c.seconds);
    reduce(c.reduced);
    Target target;
    bool done = false;
    QPropertyAnimation* child = nullptr;
    auto* group = Motion::animate(
        c.seconds,
        [&](QParallelAnimationGroup& g) {
          child = new QPropertyAnimation(&target, "x");
          child->setStartValue(0.0);
          child->setEndValue(10.0);
          child->setDuration(5000);  // overridden by the runner
          g.addAnimation(child);
        },
        [&] { done = true; });
    EXPECT_EQ(group->duration(), c.expected_ms);
    EXPECT_EQ(child->duration(), c.expected_ms);
    EXPECT_EQ(child->easingCurve().type(), QEasingCurve::BezierSpline);
    EXPECT_TRUE(ostravane_testing::eventually([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return done;
    }));
    EXPECT_DOUBLE_EQ(target.property("x").toDouble(), 10.0);
  }
  // No completion: nothing to call, and an empty group ends at once (and
  // goes, as every group does when it stops).
  reduce(false);
  const QPointer<QParallelAnimationGroup> empty = Motion::animate(0.3, nullptr);
  EXPECT_EQ(empty->duration(), 0);
  EXPECT_TRUE(ostravane_testing::eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return empty.isNull();
  }));
}

TEST(FreshHighlightTest, OnTheManualScheduler) {
  struct Change {
    std::chrono::milliseconds at;
    bool lit;
    bool animated;
    bool operator==(const Change&) const = default;
  };
  ManualScheduler clock;
  std::vector<Change> changes;
  auto make = [&] {
    changes.clear();
    return std::make_unique<FreshHighlight>(clock, [&](bool lit, bool animated) {
      changes.push_back({clock.now(), lit, animated});
    });
  };
  const auto t0 = clock.now();

  // Fresh on appearing: lit at once, fading from 0.4 s.
  auto row = make();
  row->appeared(true);
  EXPECT_TRUE(row->lit());
  clock.advance(399ms);
  EXPECT_TRUE(row->lit());
  clock.advance(1ms);
  EXPECT_FALSE(row->lit());
  EXPECT_EQ(changes, (std::vector<Change>{{t0, true, false}, {t0 + 400ms, false, true}}));

  // Staying true: no second flash while it stays on screen.
  row->set_fresh(true);
  clock.advance(2s);
  EXPECT_EQ(changes.size(), 2u);

  // Not fresh on appearing; then false to true flashes, true to false does nothing.
  row = make();
  row->appeared(false);
  clock.advance(1s);
  EXPECT_TRUE(changes.empty());
  const auto t1 = clock.now();
  row->set_fresh(true);
  EXPECT_TRUE(row->lit());
  row->set_fresh(false);
  EXPECT_TRUE(row->lit());
  clock.advance(400ms);
  EXPECT_FALSE(row->lit());
  EXPECT_EQ(changes, (std::vector<Change>{{t1, true, false}, {t1 + 400ms, false, true}}));

  // A second flash within the first's 0.4 s is hidden by the first fade.
  row = make();
  row->appeared(false);
  const auto t2 = clock.now();
  row->set_fresh(true);
  clock.advance(300ms);
  row->set_fresh(false);
  row->set_fresh(true);  // the second flash, while still lit
  clock.advance(100ms);  // the first fade comes due
  EXPECT_FALSE(row->lit());
  clock.advance(300ms);  // the second's fade finds it already out
  EXPECT_FALSE(row->lit());
  EXPECT_EQ(changes, (std::vector<Change>{{t2, true, false}, {t2 + 400ms, false, true}}));

  // A fade due after the row is gone does nothing.
  row = make();
  row->appeared(true);
  row.reset();
  clock.advance(1s);
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(changes.size(), 1u);
}

}  // namespace
