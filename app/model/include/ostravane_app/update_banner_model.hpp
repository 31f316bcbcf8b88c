#pragma once
// What the panel's update banner shows, over the update checker: nothing
// until a check found a newer release; then its title, symbol and notes,
// the action that fetches it (a bar with the fraction while it downloads)
// and, after a failed download, why. Main thread only.

#include <QObject>
#include <QString>

#include "ostravane_app/app_seams.hpp"

namespace ostravane_app {

class UpdateBannerModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool required READ required NOTIFY changed)
  // "Ostravane 2.1 is available" / "Ostravane 2.1 is required" (localised).
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // "arrow.down.circle", or "exclamationmark.arrow.circlepath" when required.
  Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
  // As received, never translated.
  Q_PROPERTY(QString notes READ notes NOTIFY changed)
  // While the release downloads: the bar in place of "Update", and its
  // fraction (0 to 1).
  Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
  Q_PROPERTY(double fraction READ fraction NOTIFY changed)
  // After a failed download: why, localised when the table knows the text;
  // empty otherwise.
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
 public:
  explicit UpdateBannerModel(UpdateChecker& updater, QObject* parent = nullptr);

  bool shown() const { return release_.has_value(); }
  bool required() const { return release_ && release_->required; }
  QString title() const;
  QString symbol() const;
  QString notes() const;
  bool downloading() const { return shown() && state_.kind == UpdateState::Case::downloading; }
  double fraction() const { return downloading() ? state_.fraction : 0.0; }
  QString failure() const;
  Q_INVOKABLE void update();

 Q_SIGNALS:
  void changed();

 private:
  UpdateChecker& updater_;
  std::optional<UpdateRelease> release_;
  UpdateState state_;
  ChangeNotice::Token token_;
};

}  // namespace ostravane_app
