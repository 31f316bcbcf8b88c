#pragma once
// What the panel's update banner shows, over the update checker: nothing
// until a check found a newer release; then its title, symbol and notes,
// and the action that fetches it. Main thread only.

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
 public:
  explicit UpdateBannerModel(UpdateChecker& updater, QObject* parent = nullptr);

  bool shown() const { return release_.has_value(); }
  bool required() const { return release_ && release_->required; }
  QString title() const;
  QString symbol() const;
  QString notes() const;
  Q_INVOKABLE void update();

 Q_SIGNALS:
  void changed();

 private:
  UpdateChecker& updater_;
  std::optional<AvailableRelease> release_;
  ChangeNotice::Token token_;
};

}  // namespace ostravane_app
