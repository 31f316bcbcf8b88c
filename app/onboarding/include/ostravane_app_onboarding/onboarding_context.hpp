#pragma once
// What the first-run window's models share: the one AppModel, the shared
// preferences ("onboarded"), the scheduler their timers run on and the
// desktop's less-motion setting. The application makes one and hands it to
// the window as its "context" property; tests give the manual scheduler and
// their own suite. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/permission_status.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_kit/scheduler.hpp"

namespace ostravane_app {

class OnboardingContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application makes the window's context.")

 public:
  // `app` outlives this object. A null scheduler is the main queue's.
  OnboardingContext(AppModel& app, Prefs prefs, std::shared_ptr<ostravane_kit::Scheduler> scheduler,
                    QObject* parent = nullptr);

  AppModel& app() const { return app_; }
  const Prefs& prefs() const { return prefs_; }
  ostravane_kit::Scheduler& scheduler() const { return *scheduler_; }
  bool reduce_motion() const { return reduce_motion_ ? reduce_motion_() : false; }
  // The desktop's setting by default (ostravane_platform::reduce_motion).
  void set_reduce_motion(std::function<bool()> read) { reduce_motion_ = std::move(read); }
  // The animations' time: seconds since 1 January 2001 (UTC), so that a
  // picture is the same on every run at one moment. The system clock by
  // default.
  double now_seconds() const { return clock_ ? clock_() : system_seconds(); }
  void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
  static double system_seconds();

  // Where a space's folder shows, or none (no folder yet, or the lookup
  // failed): DomainManager::root_url by default.
  using FolderLookup = std::function<boost::asio::awaitable<std::optional<std::filesystem::path>>(
      std::string space_id)>;
  boost::asio::awaitable<std::optional<std::filesystem::path>> folder(std::string space_id) const;
  void set_folder_lookup(FolderLookup lookup) { folder_lookup_ = std::move(lookup); }

  // What the permissions page reads and asks notifications through; without
  // checks its states stay as they start, without a notifier its
  // notifications button is hidden.
  void set_permissions(std::shared_ptr<PermissionChecks> checks,
                       std::shared_ptr<ostravane_platform::Notifier> notifier) {
    permission_checks_ = std::move(checks);
    notifier_ = std::move(notifier);
  }
  const std::shared_ptr<PermissionChecks>& permission_checks() const { return permission_checks_; }
  const std::shared_ptr<ostravane_platform::Notifier>& notifier() const { return notifier_; }

 private:
  AppModel& app_;
  Prefs prefs_;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler_;
  std::function<bool()> reduce_motion_;
  std::function<double()> clock_;
  FolderLookup folder_lookup_;
  std::shared_ptr<PermissionChecks> permission_checks_;
  std::shared_ptr<ostravane_platform::Notifier> notifier_;
};

}  // namespace ostravane_app
