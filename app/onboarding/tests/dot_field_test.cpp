// The dot field: the generator and the picture's fixed values, the same
// picture at one time, the strength scaling only the opacity, the redrawing
// on the scheduler and its stop with less motion.

#include "ostravane_app_onboarding/dot_field.hpp"

#include <QImage>
#include <QPainter>

#include "onboarding_test_support.hpp"

namespace ostravane_app {
namespace {

TEST(DotField, TheSequenceAndItsFirstDots) {
  std::uint64_t state = 7;
  EXPECT_EQ(splitmix64(state), 0x63cbe1e459320dd7ULL);

  const auto dots = dot_field(1000, 700, 0);
  ASSERT_EQ(dots.size(), 2800u);
  struct Expected {
    std::size_t index;
    double x, y, d, a;
  };
  for (const Expected& e : {Expected{0, 389.8297, 567.8248, 1.4107, 0.2549},
                            Expected{1400, 269.5396, 214.1811, 0.6848, 0.2217}}) {
    SCOPED_TRACE(e.index);
    EXPECT_NEAR(dots[e.index].x, e.x, 1e-4);
    EXPECT_NEAR(dots[e.index].y, e.y, 1e-4);
    EXPECT_NEAR(dots[e.index].d, e.d, 1e-4);
    EXPECT_NEAR(dots[e.index].a, e.a, 1e-4);
  }
  EXPECT_EQ(dots[1399].band, 0);
  EXPECT_EQ(dots[1400].band, 1);
  // The same picture at one time; the waves move with t, the places and
  // the sizes stay.
  EXPECT_EQ(dot_field(1000, 700, 12.5), dot_field(1000, 700, 12.5));
  const auto later = dot_field(1000, 700, 12.5);
  EXPECT_EQ(later[0].x, dots[0].x);
  EXPECT_EQ(later[0].d, dots[0].d);
  EXPECT_NE(later[0].y, dots[0].y);
}

TEST(DotField, TheStrengthScalesOnlyTheOpacity) {
  auto draw = [](double strength) {
    QImage image(200, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DotFieldItem::draw(painter, image.size(), 3, strength, QColor(47, 107, 255));
    painter.end();
    return image;
  };
  const QImage full = draw(1);
  const QImage faint = draw(0.6);
  long covered_full = 0, covered_faint = 0, alpha_full = 0, alpha_faint = 0;
  for (int y = 0; y < full.height(); ++y) {
    for (int x = 0; x < full.width(); ++x) {
      const int a = qAlpha(full.pixel(x, y)), b = qAlpha(faint.pixel(x, y));
      covered_full += a > 0;
      covered_faint += b > 0;
      alpha_full += a;
      alpha_faint += b;
    }
  }
  // The same places: only the faintest edge pixels may round away.
  EXPECT_NEAR(covered_faint, covered_full, covered_full * 0.05);
  EXPECT_NEAR(static_cast<double>(alpha_faint) / alpha_full, 0.6, 0.03);
}

class DotFieldItemTest : public OnboardingTest {};

TEST_F(DotFieldItemTest, RedrawsOnTheSchedulerUntilLessMotion) {
  clock_ = 100;
  DotFieldItem item;
  item.set_context(&context());
  EXPECT_TRUE(item.running());
  EXPECT_EQ(item.time(), 100);
  clock_ = 100.5;
  scheduler_->advance(DotFieldItem::kFrame);
  EXPECT_EQ(item.time(), 100.5);
  // Less motion: the picture of t = 0, and no more redrawing.
  reduce_motion_ = true;
  clock_ = 101;
  scheduler_->advance(DotFieldItem::kFrame);
  EXPECT_EQ(item.time(), 0);
  EXPECT_FALSE(item.running());
  const auto pending = scheduler_->pending();
  scheduler_->advance(std::chrono::seconds(1));
  EXPECT_EQ(item.time(), 0);
  EXPECT_EQ(scheduler_->pending(), pending);
  // It takes no click.
  EXPECT_EQ(item.acceptedMouseButtons(), Qt::NoButton);
}

}  // namespace
}  // namespace ostravane_app
