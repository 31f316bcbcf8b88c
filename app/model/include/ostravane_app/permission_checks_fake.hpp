#pragma once
// A PermissionChecks for tests: answers from its fields and notes each
// question in order. With `hold`, the notification question waits until
// `release()`, so that a check can be kept from ending.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ostravane_app/permission_status.hpp"
#include "ostravane_kit/platform_call.hpp"

namespace ostravane_app {

class RecordingPermissionChecks final : public PermissionChecks {
 public:
  CommandLineState command_line() override {
    asked.push_back("command_line");
    return cli;
  }
  boost::asio::awaitable<bool> notifications() override {
    asked.push_back("notifications");
    if (!hold) co_return notifications_granted;
    co_return co_await ostravane_kit::platform_call<bool>(
        [this](std::function<void(bool)> done) { held.push_back(std::move(done)); });
  }
  bool accessibility() override {
    asked.push_back("accessibility");
    return accessibility_trusted;
  }
  bool at_login() override {
    asked.push_back("at_login");
    return login_item;
  }
  boost::asio::awaitable<std::optional<std::vector<std::string>>> domains() override {
    asked.push_back("domains");
    co_return listed;
  }
  boost::asio::awaitable<bool> domain_shown(std::string domain) override {
    asked.push_back("domain_shown " + domain);
    co_return !hidden.contains(domain);
  }

  // Lets every held notification question answer.
  void release() {
    auto waiting = std::exchange(held, {});
    for (auto& done : waiting) done(notifications_granted);
  }

  CommandLineState cli = CommandLineState::unavailable();
  bool notifications_granted = false;
  bool accessibility_trusted = false;
  bool login_item = false;
  std::optional<std::vector<std::string>> listed = std::vector<std::string>{};
  std::set<std::string> hidden;
  bool hold = false;
  std::vector<std::function<void(bool)>> held;
  std::vector<std::string> asked;
};

}  // namespace ostravane_app
