/*
 * Backs the settings row that shows the version and has one button for both checking and updating.
 * With a release known, the button starts the update; without one it runs a check, during which
 * checking_ changes the title and blocks further presses. The updater's reports refresh the copies
 * of the release and the time of the last check.
 */
#include "ostravane_app/update_settings_row_model.hpp"

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

UpdateSettingsRowModel::UpdateSettingsRowModel(UpdateChecker& updater, QObject* parent)
    : QObject(parent),
      updater_(updater),
      release_(updater.available()),
      last_checked_(updater.last_checked()) {
  token_ = updater_.changes().subscribe([this] {
    auto release = updater_.available();
    auto checked = updater_.last_checked();
    if (release == release_ && checked == last_checked_) return;
    release_ = std::move(release);
    last_checked_ = checked;
    Q_EMIT changed();
  });
}

QString UpdateSettingsRowModel::version_text() const {
  return QString::fromStdString(
      ostravane_platform::localized("Version %@", {updater_.current_version()}));
}

QString UpdateSettingsRowModel::button_title() const {
  using ostravane_platform::localized;
  // A known release wins over a running check, in the same order as in press().
  if (release_) return QString::fromStdString(localized("Update to %@", {release_->version}));
  return QString::fromStdString(localized(checking_ ? "Checking…" : "Check for Updates"));
}

void UpdateSettingsRowModel::press() {
  if (release_) {
    updater_.update();
    return;
  }
  if (checking_) return;
  // Set before the task starts, so that a second press finds the check running.
  checking_ = true;
  Q_EMIT changed();
  // The lambda captures nothing and takes `self` as a parameter, because parameters are copied
  // into the coroutine's frame, while captures would vanish with the temporary lambda.
  spawn_for(
      this,
      [](UpdateSettingsRowModel* self) -> boost::asio::awaitable<void> {
        co_await self->updater_.check();
        self->checking_ = false;
        Q_EMIT self->changed();
      }(this),
      "update check");
}

}  // namespace ostravane_app
