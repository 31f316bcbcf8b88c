/*
 * Gives the onboarding models their shared surroundings: the app model, preferences, scheduler,
 * clock and lookup of a space's folder. A caller may pass its own scheduler, and a null one is
 * replaced by the main queue's.
 */
#include "ostravane_app_onboarding/onboarding_context.hpp"

#include <chrono>

#include "ostravane_kit/domain_manager.hpp"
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

// Seconds since the reference date: a system clock at 978,307,260 gives 60, and earlier times give
// negative values.
double OnboardingContext::system_seconds() {
  // 1 January 2001, 00:00 UTC, in seconds since 1970.
  constexpr double kReference = 978'307'200.0;
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_1970).count() - kReference;
}

boost::asio::awaitable<std::optional<std::filesystem::path>> OnboardingContext::folder(
    std::string space_id) const {
  // A lookup that has been set takes the place of the domain manager entirely, with no fallback
  // when it finds nothing.
  if (folder_lookup_) co_return co_await folder_lookup_(std::move(space_id));
  auto found = co_await ostravane_kit::DomainManager::root_url(std::move(space_id));
  // A failure counts as no folder.
  if (!found) co_return std::nullopt;
  co_return *found;
}

}  // namespace ostravane_app
