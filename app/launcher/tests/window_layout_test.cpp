// The window layouts' frames, their rounding and coordinates, and the
// arrangement's steps over a window system held in memory.

#include "ostravane_app/window_layout.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/window_system_fakes.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::LayoutScreen;
using ostravane_platform::RecordingWindowSystem;
using ostravane_platform::RunningApp;
namespace wl = window_layout;

// Coordinates here start at the bottom left with y going up. The fixture's screen is 900 high, so
// a visible height of 875 leaves out the 25 at its top.
const QRectF kVisible(0, 0, 1440, 875);
// Only the layouts that keep the window's size depend on this: center and nextDisplay give x =
// (1440 − 800) / 2 = 320 and y = (875 − 600) / 2 = 137.5.
const QRectF kWindow(100, 100, 800, 600);

TEST(WindowLayoutFrames, EveryLayoutOnOneScreen) {
  struct Case {
    WindowLayout layout;
    QRectF frame;
  };
  const double third = 1440.0 / 3;
  // With y up, topHalf is the half that starts at 437.5 and bottomHalf the one at 0.
  // almostMaximize takes nine tenths of each side: 1440 × 0.9 = 1296 leaves 144, or 72 on either
  // side.
  const std::vector<Case> cases{
      {WindowLayout::leftHalf, {0, 0, 720, 875}},
      {WindowLayout::rightHalf, {720, 0, 720, 875}},
      {WindowLayout::topHalf, {0, 437.5, 1440, 437.5}},
      {WindowLayout::bottomHalf, {0, 0, 1440, 437.5}},
      {WindowLayout::firstThird, {0, 0, third, 875}},
      {WindowLayout::centerThird, {third, 0, third, 875}},
      {WindowLayout::lastThird, {2 * third, 0, third, 875}},
      {WindowLayout::firstTwoThirds, {0, 0, 2 * third, 875}},
      {WindowLayout::lastTwoThirds, {third, 0, 2 * third, 875}},
      {WindowLayout::maximize, {0, 0, 1440, 875}},
      {WindowLayout::almostMaximize, {72, 43.75, 1296, 787.5}},
      {WindowLayout::center, {320, 137.5, 800, 600}},
      {WindowLayout::nextDisplay, {320, 137.5, 800, 600}},
  };
  // A layout added to kWindowLayouts without a row above stops the test here. Only the number is
  // compared, so a repeated row could hide a missing one.
  ASSERT_EQ(cases.size(), std::size(kWindowLayouts));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(identifier(c.layout)));
    const QRectF f = wl::frame(c.layout, kVisible, kWindow);
    EXPECT_DOUBLE_EQ(f.x(), c.frame.x());
    EXPECT_DOUBLE_EQ(f.y(), c.frame.y());
    EXPECT_DOUBLE_EQ(f.width(), c.frame.width());
    EXPECT_DOUBLE_EQ(f.height(), c.frame.height());
  }
  // Larger than the visible frame: it fills it.
  EXPECT_EQ(wl::frame(WindowLayout::center, kVisible, {0, 0, 2000, 1200}), kVisible);
}

TEST(WindowLayoutFrames, RoundingOutwards) {
  // The edges are rounded, not the size: the lower one goes from 43.75 down to 43, the upper one
  // from 831.25 up to 832, and the height becomes 832 − 43 = 789.
  EXPECT_EQ(wl::integral({72, 43.75, 1296, 787.5}), QRectF(72, 43, 1296, 789));
  // A width of 1000 doesn't divide by three. The first third ends at 333.33, rounded to 334, while
  // the centre one runs from 333 to 667, so the two overlap by one.
  const QRectF v(0, 0, 1000, 800);
  const QRectF first = wl::integral(wl::frame(WindowLayout::firstThird, v, kWindow));
  const QRectF centre = wl::integral(wl::frame(WindowLayout::centerThird, v, kWindow));
  EXPECT_EQ(first.width(), 334);
  EXPECT_EQ(centre.x(), 333);
  EXPECT_EQ(centre.width(), 334);
  // Coordinates: the same rectangle both ways.
  EXPECT_EQ(wl::to_top_left({0, 0, 720, 875}, 900), QRectF(0, 25, 720, 875));
  // The flip is its own inverse, y' = 900 − y − height: 900 − 0 − 875 = 25, and back 900 − 25 −
  // 875 = 0.
  EXPECT_EQ(wl::from_top_left({0, 25, 720, 875}, 900), QRectF(0, 0, 720, 875));
}

// Starts each test with one main screen and a trusted system in which process 42 has window 7
// focused. The ids in app_ must match the keys of `focused` and `frames`, or arrange finds no
// window.
class ArrangeTest : public ::testing::Test {
 protected:
  ArrangeTest() {
    system_.all = {{{0, 0, 1440, 900}, kVisible, true}};
    system_.focused[42] = 7;
    // Top-left coordinates.
    system_.frames[7] = QRectF(100, 200, 800, 600);
  }
  std::optional<ArrangeFailure> arrange(WindowLayout layout) {
    return wl::arrange(layout, app_, system_);
  }
  RecordingWindowSystem system_;
  std::optional<RunningApp> app_ = RunningApp{.pid = 42, .window = 7, .name = "Editor"};
};

TEST_F(ArrangeTest, WritesSizePositionSize) {
  EXPECT_EQ(arrange(WindowLayout::leftHalf), std::nullopt);
  // The whole list is compared, so the order and the number of writes are fixed too: the size is
  // written both before and after the move.
  EXPECT_EQ(system_.writes,
            (std::vector<std::string>{"size 720x875", "position 0,25", "size 720x875"}));
  // The recorder appends, so without this the next comparison would also see the first three
  // writes.
  system_.writes.clear();
  EXPECT_EQ(arrange(WindowLayout::almostMaximize), std::nullopt);
  // The position comes from the rounded frame: 900 − 43 − 789 = 68.
  EXPECT_EQ(system_.writes,
            (std::vector<std::string>{"size 1296x789", "position 72,68", "size 1296x789"}));
}

TEST_F(ArrangeTest, FailuresInOrder) {
  struct Case {
    std::string name;
    bool trusted;
    bool target;
    bool focused;
    bool frame;
    ArrangeFailure failure;
  };
  // The first row lacks both trust and a target and expects notTrusted, which fixes that trust is
  // looked at before the target.
  const std::vector<Case> cases{
      {"untrusted, no target", false, false, true, true, ArrangeFailure::notTrusted},
      {"untrusted", false, true, true, true, ArrangeFailure::notTrusted},
      {"no target", true, false, true, true, ArrangeFailure::noWindow},
      {"no focused window", true, true, false, true, ArrangeFailure::noWindow},
      {"a frame that can't be read", true, true, true, false, ArrangeFailure::noWindow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each case: the fixture's already has the focus and frame entries that some
    // cases need to be absent.
    RecordingWindowSystem system;
    system.all = system_.all;
    system.is_trusted = c.trusted;
    if (c.focused) system.focused[42] = 7;
    if (c.frame) system.frames[7] = QRectF(0, 0, 100, 100);
    const auto target = c.target ? app_ : std::nullopt;
    EXPECT_EQ(wl::arrange(WindowLayout::maximize, target, system), c.failure);
    // A refused arrangement must leave the window untouched, with no first size written.
    EXPECT_TRUE(system.writes.empty());
  }
}

TEST_F(ArrangeTest, Screens) {
  // Off every screen: the main one.
  system_.all = {{{0, 0, 1440, 900}, kVisible, false},
                 {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}, true}};
  system_.frames[7] = QRectF(5000, 5000, 400, 300);
  EXPECT_EQ(arrange(WindowLayout::maximize), std::nullopt);
  // The flip uses the first screen's height, 900, even though the window goes to the second: 900 −
  // 0 − 1050 = −150. Index 1 is the position, between the two sizes.
  EXPECT_EQ(system_.writes[1], "position 1440,-150");

  // The next display with one screen centres the window there.
  system_.all = {{{0, 0, 1440, 900}, kVisible, true}};
  system_.frames[7] = QRectF(100, 100, 400, 300);
  system_.writes.clear();
  arrange(WindowLayout::nextDisplay);
  // Centring gives y = (875 − 300) / 2 = 287.5. Rounded outwards that spans 287 to 588, a height
  // of 301, and 900 − 287 − 301 = 312.
  EXPECT_EQ(system_.writes[1], "position 520,312");

  // Three screens: 1 → 2 → 3 → 1.
  system_.all = {{{0, 0, 1000, 800}, {0, 0, 1000, 800}, true},
                 {{1000, 0, 1000, 800}, {1000, 0, 1000, 800}, false},
                 {{2000, 0, 1000, 800}, {2000, 0, 1000, 800}, false}};
  system_.frames[7] = QRectF(400, 300, 200, 200);
  std::vector<double> lefts;
  // Each pass starts from the frame the last one wrote, since the recording system applies the
  // writes to `frames`. The lefts are the screen's left plus (1000 − 200) / 2 = 400.
  for (int i = 0; i < 3; ++i) {
    arrange(WindowLayout::nextDisplay);
    lefts.push_back(system_.frames[7].x());
  }
  EXPECT_EQ(lefts, (std::vector<double>{1400, 2400, 400}));

  // A screen above the primary: negative positions, written as they are.
  system_.all = {{{0, 0, 1440, 900}, kVisible, true},
                 {{0, 900, 1440, 900}, {0, 900, 1440, 900}, false}};
  // Top-left y of −600 is 900 + 600 − 300 = 1200 from the bottom, inside the upper screen's 900 to
  // 1800. Its left half then goes to 900 − 900 − 900 = −900.
  system_.frames[7] = QRectF(100, -600, 400, 300);
  system_.writes.clear();
  arrange(WindowLayout::leftHalf);
  EXPECT_EQ(system_.writes[1], "position 0,-900");
}

TEST(AccessibilityArrangerTest, AppliesOverItsWindowSystem) {
  auto system = std::make_shared<RecordingWindowSystem>();
  system->is_trusted = false;
  AccessibilityArranger arranger(system);
  EXPECT_EQ(arranger.apply(WindowLayout::leftHalf, std::nullopt), ArrangeFailure::notTrusted);
  // Changed after the arranger was made: trust is asked again at each apply, so granting it needs
  // no new arranger.
  system->is_trusted = true;
  EXPECT_EQ(arranger.apply(WindowLayout::leftHalf, std::nullopt), ArrangeFailure::noWindow);
  arranger.prompt_for_trust();
}

}  // namespace
}  // namespace ostravane_app
