// Log lines on standard error.

#include "ostravane_platform/log.hpp"

#include <gtest/gtest.h>

namespace ostravane_platform {
namespace {

TEST(Log, EachCallIsOneLineNamingSubsystemCategoryAndLevel) {
  // Captures the descriptor itself, which is what Log writes to, bypassing the C and C++ streams.
  testing::internal::CaptureStderr();
  Log log("ostravane.Ostravane", "Config");
  log.info("first");
  // The break becomes a space, so two calls give exactly two lines.
  log.error("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ostravane.Ostravane [Config] info: first\n"
            "ostravane.Ostravane [Config] error: two lines\n");
}

}  // namespace
}  // namespace ostravane_platform
