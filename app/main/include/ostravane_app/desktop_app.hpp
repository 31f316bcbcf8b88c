#pragma once
// The desktop application's shell: the main executor on the Qt event loop,
// the QML engine with the design system and the symbols, and the tray icon
// (our one-colour mark) with its panel and a menu offering Quit. SIGTERM and SIGINT
// end the event loop as Quit does.

#include <QObject>
#include <QVariantMap>
#include <memory>

class QQmlEngine;
class QSocketNotifier;

namespace ostravane_platform {
class Tray;
class QtMainExecutor;
}  // namespace ostravane_platform

namespace ostravane_app {

class DesktopApp final : public QObject {
  Q_OBJECT
 public:
  // Blocks SIGTERM and SIGINT for every thread; call before any thread
  // starts.
  static void block_stop_signals();

  // Needs the QApplication.
  DesktopApp();
  ~DesktopApp() override;

  // Shows the tray icon (or, without a tray, the panel's window). The
  // panel's QML is made here, with `properties` (the models it shows) as
  // its initial properties.
  void start_tray(const QVariantMap& properties);
  // The tray and its panel go (before the models the panel shows).
  void stop_tray();

  // Only between start_tray() and stop_tray().
  ostravane_platform::Tray& tray() { return *tray_; }
  bool has_tray() const;
  QQmlEngine& engine() { return *engine_; }

  Q_INVOKABLE void quit();

 private:
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<ostravane_platform::Tray> tray_;
  QSocketNotifier* signals_ = nullptr;
  int signal_fd_ = -1;
};

}  // namespace ostravane_app
