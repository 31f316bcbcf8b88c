#pragma once
// The settings' version row over the update checker: "Version 1.2.3", and
// one button: "Check for Updates" (reading "Checking…" and disabled while
// this row's own check runs) while nothing is offered, "Update to 2.0"
// while a release is; below it, "You have the newest version." once a
// check had an answer and found nothing. Main thread only.

#include <QObject>
#include <QString>

#include "ostravane_app/app_seams.hpp"

namespace ostravane_app {

class UpdateSettingsRowModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString versionText READ version_text CONSTANT)
  Q_PROPERTY(QString buttonTitle READ button_title NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ button_enabled NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool offered READ offered NOTIFY changed)
  Q_PROPERTY(bool newestShown READ newest_shown NOTIFY changed)
 public:
  explicit UpdateSettingsRowModel(UpdateChecker& updater, QObject* parent = nullptr);

  QString version_text() const;
  QString button_title() const;
  bool button_enabled() const { return offered() || !checking_; }
  bool checking() const { return checking_; }
  bool offered() const { return release_.has_value(); }
  bool newest_shown() const { return !offered() && last_checked_.has_value() && !checking_; }
  // The button: updates to the release on offer, or checks now.
  Q_INVOKABLE void press();

 Q_SIGNALS:
  void changed();

 private:
  UpdateChecker& updater_;
  std::optional<UpdateRelease> release_;
  std::optional<std::int64_t> last_checked_;
  bool checking_ = false;
  ChangeNotice::Token token_;
};

}  // namespace ostravane_app
