/*
 * Collects the state of the permissions the app depends on into one PermissionStatus.
 * PermissionStatus::current asks a PermissionChecks one question after another, and
 * SystemPermissionChecks answers from the services in parts_, where a missing service counts as
 * not granted or unavailable. Notifications and file provider domains are asked asynchronously,
 * the rest directly. domains() fills listed_, which domain_shown() then searches, so the listing
 * comes first.
 */
#include "ostravane_app/permission_status.hpp"

#include <algorithm>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/platform_call.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_app {

// The coroutine keeps `checks` by reference across its suspensions, so the object must live until
// the awaitable has finished.
boost::asio::awaitable<PermissionStatus> PermissionStatus::current(PermissionChecks& checks) {
  PermissionStatus status;
  status.command_line = checks.command_line();
  status.notifications = co_await checks.notifications();
  status.accessibility = checks.accessibility();
  status.at_login = checks.at_login();
  auto domains = co_await checks.domains();
  // False when the listing failed or is empty; otherwise it starts true and holds only while each
  // domain asked turns out to be shown.
  status.finder = domains && !domains->empty();
  if (domains) {
    for (auto& domain : *domains) {
      // One hidden domain settles the answer: with three domains and the second hidden, the third
      // is not asked.
      if (!status.finder) break;
      status.finder = co_await checks.domain_shown(std::move(domain));
    }
  }
  co_return status;
}

CommandLineState SystemPermissionChecks::command_line() {
  return parts_.command_line ? parts_.command_line->state() : CommandLineState::unavailable();
}

namespace {

// Answers `done` with false once the wait is over, unless it was answered.
boost::asio::awaitable<void> give_up_after(std::shared_ptr<ostravane_kit::Scheduler> scheduler,
                                           std::function<void(bool)> done) {
  co_await scheduler->sleep(SystemPermissionChecks::kNotificationWait);
  // Nothing cancels the wait when the notifier answers in time, so this call still comes, as the
  // later one that doesn't count.
  done(false);
}

// The server's answer or, when it is late, the wait's end: the first of
// the two counts. (A function that returns the awaitable, not a coroutine:
// the call's parts live in the call, not in a frame's temporaries.)
boost::asio::awaitable<bool> ask_notifier(std::shared_ptr<ostravane_platform::Notifier> notifier,
                                          std::shared_ptr<ostravane_kit::Scheduler> scheduler) {
  return ostravane_kit::platform_call<bool>(
      [notifier = std::move(notifier),
       scheduler = std::move(scheduler)](std::function<void(bool)> done) {
        // The wait gets a copy of `done` before the next line moves it away; in the other order it
        // would hold an empty function. Without a scheduler the wait has no limit.
        if (scheduler) spawn_main(give_up_after(scheduler, done), "notification wait");
        notifier->request_authorization(std::move(done));
      });
}

using Shown = std::expected<std::filesystem::path, ostravane_platform::ProviderError>;

// The folder of the domain's root, from its own manager.
boost::asio::awaitable<Shown> root_folder(
    std::shared_ptr<ostravane_platform::ProviderManager> manager) {
  return ostravane_kit::platform_call<Shown>([manager = std::move(manager)](auto done) {
    manager->user_visible_url(ostravane_platform::ItemIdentifier::root_container(),
                              std::move(done));
  });
}

}  // namespace

boost::asio::awaitable<bool> SystemPermissionChecks::notifications() {
  // Checked here because ask_notifier calls the notifier without a test of its own.
  if (!parts_.notifier) co_return false;
  const bool granted = co_await ask_notifier(parts_.notifier, parts_.scheduler);
  co_return granted;
}

bool SystemPermissionChecks::accessibility() {
  return parts_.accessibility && parts_.accessibility->trusted();
}

bool SystemPermissionChecks::at_login() {
  return parts_.login_item && parts_.login_item->registered();
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> SystemPermissionChecks::domains() {
  using Listed =
      std::expected<std::vector<ostravane_platform::Domain>, ostravane_platform::ProviderError>;
  auto listed = co_await ostravane_kit::platform_call<Listed>(
      [](auto done) { ostravane_platform::ProviderManager::get_domains(std::move(done)); });
  // An empty optional means that the listing failed, an empty vector that there are no domains.
  // PermissionStatus::current reports finder as false for both.
  if (!listed) co_return std::nullopt;
  // Kept so that domain_shown can pass the whole Domain to for_domain, though callers hand over
  // only its identifier. A new listing replaces the old one.
  listed_ = std::move(*listed);
  std::vector<std::string> ids;
  for (const auto& domain : listed_) ids.push_back(domain.identifier.text());
  co_return ids;
}

boost::asio::awaitable<bool> SystemPermissionChecks::domain_shown(std::string domain) {
  const auto it = std::ranges::find_if(
      listed_, [&](const ostravane_platform::Domain& d) { return d.identifier.text() == domain; });
  // An identifier that the last listing did not hold, or one asked before any listing, is looked
  // up through DomainManager. The call must succeed and also yield a folder.
  if (it == listed_.end()) {
    auto folder = co_await ostravane_kit::DomainManager::root_url(std::move(domain));
    co_return folder && folder->has_value();
  }
  auto manager = ostravane_platform::ProviderManager::for_domain(*it);
  if (!manager) co_return false;
  const auto folder = co_await root_folder(std::move(manager));
  // Only whether the root has a user-visible folder matters; the path and the kind of error are
  // dropped.
  co_return folder.has_value();
}

}  // namespace ostravane_app
