#include "ostravane_app_onboarding/onboarding_context.hpp"

#include <chrono>

#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

OnboardingContext::OnboardingContext(AppModel& app, Prefs prefs,
                                     std::shared_ptr<ostravane_kit::Scheduler> scheduler,
                                     QObject* parent)
    : QObject(parent),
      app_(app),
      prefs_(std::move(prefs)),
      scheduler_(scheduler ? std::move(scheduler)
                           : std::make_shared<ostravane_kit::MainQueueScheduler>()),
      reduce_motion_([] { return ostravane_platform::reduce_motion(); }) {}

double OnboardingContext::system_seconds() {
  // 1 January 2001, 00:00 UTC, in seconds since 1970.
  constexpr double kReference = 978'307'200.0;
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_1970).count() - kReference;
}

}  // namespace ostravane_app
