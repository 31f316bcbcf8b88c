#pragma once
// The Cache pane: the shared download cache's use against its limit, the
// limit itself (whole gigabytes of 2^30 bytes) and clearing the downloaded
// copies. It reads what the app model publishes and acts through its
// operations. A clear runs to its end also when the pane goes; a new pane
// starts not clearing. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_model.hpp"

namespace ostravane_app {

namespace cache_pane {

// "1.2 GB of 10 GB used": the use as a byte count, the limit in whole
// gigabytes, one localised pattern.
std::string usage_text(std::uint64_t usage, std::uint64_t limit);
// min(use, limit) over the limit; over a total of 1 when the limit is 0,
// so empty.
double bar_value(std::uint64_t usage, std::uint64_t limit);
// "N GB" (not localised).
std::string size_label(std::uint64_t gigabytes);

}  // namespace cache_pane

// AppModel::set_cache_limit, off the UI thread: the core's call (which
// evicts down to the new limit at once) runs on a worker thread of the
// application's own, one call after another in order; the figures are
// refreshed on the main thread when each returns.
void set_cache_limit_off_ui(AppModel& app, std::uint64_t gigabytes);

class SettingsWindowModel;

class CachePaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(QStringList sizeLabels READ size_labels CONSTANT)
  Q_PROPERTY(QString usageText READ usage_text NOTIFY changed)
  Q_PROPERTY(double barValue READ bar_value NOTIFY changed)
  Q_PROPERTY(QString clearTitle READ clear_title NOTIFY changed)
  Q_PROPERTY(bool clearEnabled READ clear_enabled NOTIFY changed)
  Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
  Q_PROPERTY(int sliderPosition READ slider_position NOTIFY changed)
  Q_PROPERTY(QString sliderLabel READ slider_label NOTIFY changed)

 public:
  // `evict` drops the downloaded copies of every space (the domain
  // manager's evict_all when unset).
  // Made by the view: over the settings window's app model.
  explicit CachePaneModel(QObject* parent = nullptr);
  CachePaneModel(AppModel& app, std::function<boost::asio::awaitable<void>()> evict = {},
                 QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);
  QStringList size_labels() const;

  QString usage_text() const;
  double bar_value() const;
  bool clearing() const { return state_->clearing; }
  QString clear_title() const;
  bool clear_enabled() const { return app_ && !clearing() && app_->cache_usage() > 0; }
  bool confirming() const { return confirming_; }
  int slider_position() const;
  QString slider_label() const;

  // The pane showed: fresh figures.
  Q_INVOKABLE void shown();
  Q_INVOKABLE void askClear();
  Q_INVOKABLE void cancelClear();
  // The confirmed "Clear Cache": evicts, then refreshes the figures.
  Q_INVOKABLE void confirmClear();
  Q_INVOKABLE void setSliderPosition(int position);

 Q_SIGNALS:
  void changed();
  void settingsChanged();

 private:
  struct State {
    bool clearing = false;
  };
  void attach(AppModel* app);
  QPointer<SettingsWindowModel> settings_;
  QPointer<AppModel> app_;
  std::function<boost::asio::awaitable<void>()> evict_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool confirming_ = false;
  std::optional<std::uint64_t> chosen_;  // written, not yet read back
};

}  // namespace ostravane_app
