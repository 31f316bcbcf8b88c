/*
 * Sets up and tears down what the desktop interface runs on: the main executor, the QML engine,
 * the tray and an orderly end on SIGTERM or SIGINT. block_stop_signals has to run before other
 * threads start, because threads inherit the signal mask, and one that left these signals
 * unblocked could take their default action before the signalfd reports them.
 */
#include "ostravane_app/desktop_app.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSocketNotifier>

#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/tray.hpp"

// Q_INIT_RESOURCE must not be used inside a namespace, so this function stands before the
// namespace opens.
static void init_app_resources() { Q_INIT_RESOURCE(ostravane_app_qml); }

namespace ostravane_app {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void DesktopApp::block_stop_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

DesktopApp::DesktopApp() {
  init_app_resources();
  main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main_);

  // A stop signal ends the event loop from the loop itself.
  const sigset_t set = stop_signals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ >= 0) {
    signals_ = new QSocketNotifier(signal_fd_, QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
      signalfd_siginfo info{};
      // Reads until the descriptor is empty; as it is nonblocking, the last read fails instead of
      // stalling the loop, and several waiting signals lead to one quit.
      while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
      }
      quit();
    });
  }

  register_design_types();
  engine_ = std::make_unique<QQmlEngine>();
  ostravane_platform::SymbolCatalog::install(*engine_);
}

void DesktopApp::start_tray(const QVariantMap& properties) {
  if (tray_) return;
  tray_ = std::make_unique<ostravane_platform::Tray>(
      *engine_, QUrl(QStringLiteral("qrc:/ostravane/app/MenuPanel.qml")), properties);
  connect(tray_.get(), &ostravane_platform::Tray::quit_requested, this, &DesktopApp::quit);
  tray_->start();
}

void DesktopApp::stop_tray() { tray_.reset(); }

DesktopApp::~DesktopApp() {
  // The tray was given the engine by reference, so it has to go first.
  tray_.reset();
  engine_.reset();
  // The executor outlives the shell (the session's core holds it); what is
  // still queued on it goes now, while the application object lives.
  if (main_) main_->discard();
  ostravane_platform::MainExecutor::install(nullptr);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool DesktopApp::has_tray() const { return tray_ && tray_->has_tray(); }

void DesktopApp::quit() { QCoreApplication::quit(); }

}  // namespace ostravane_app
