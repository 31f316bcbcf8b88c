#pragma once
// What this desktop grants the application, read afresh: the spaces'
// folders, notifications, typing for the person, the login item and the
// `ostravane` command's link. The settings' Permissions and Advanced panes
// and the onboarding read it. Nothing in it waits on the UI thread: the
// answers that take a while (the notification server, the domain listing)
// are awaited.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_app {

// The raw answers PermissionStatus::current asks for, in its order.
class PermissionChecks {
 public:
  virtual ~PermissionChecks() = default;
  virtual CommandLineState command_line() = 0;
  // Whether notifications can be shown: false when nothing answers in time.
  virtual boost::asio::awaitable<bool> notifications() = 0;
  virtual bool accessibility() = 0;
  virtual bool at_login() = 0;
  // The application's domains (their identifiers, the spaces' ids); none
  // when the listing failed.
  virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> domains() = 0;
  // Whether the domain is shown: its folder resolves.
  virtual boost::asio::awaitable<bool> domain_shown(std::string domain) = 0;
};

struct PermissionStatus {
  // At least one domain, and every one shown.
  bool finder = false;
  bool notifications = false;
  bool accessibility = false;
  bool at_login = false;
  CommandLineState command_line = CommandLineState::unavailable();

  // Two not-installed states are equal when their paths are (or both have
  // none).
  bool operator==(const PermissionStatus&) const = default;

  static boost::asio::awaitable<PermissionStatus> current(PermissionChecks& checks);
};

// The checks on this desktop: the command's link, the notification server
// (granted exactly when it answers; no answer within kNotificationWait
// counts as not), XTEST, the autostart entry, and the domains the
// application hosts with their folders.
class SystemPermissionChecks final : public PermissionChecks {
 public:
  static constexpr std::chrono::milliseconds kNotificationWait{500};

  struct Parts {
    std::shared_ptr<CommandLineLink> command_line;  // none: the command is unavailable
    std::shared_ptr<ostravane_platform::Notifier> notifier;
    std::shared_ptr<ostravane_platform::Accessibility> accessibility;
    std::shared_ptr<ostravane_platform::LoginItem> login_item;
    std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  };
  explicit SystemPermissionChecks(Parts parts) : parts_(std::move(parts)) {}

  CommandLineState command_line() override;
  boost::asio::awaitable<bool> notifications() override;
  bool accessibility() override;
  bool at_login() override;
  boost::asio::awaitable<std::optional<std::vector<std::string>>> domains() override;
  boost::asio::awaitable<bool> domain_shown(std::string domain) override;

 private:
  Parts parts_;
  // The last listing, so that each domain's folder is asked of its own
  // manager without listing them all again.
  std::vector<ostravane_platform::Domain> listed_;
};

}  // namespace ostravane_app
