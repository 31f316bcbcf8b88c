// ostravane-desktop: the desktop application, living in the tray; it exits
// 0 on Quit, SIGTERM or SIGINT.
// Started while it already runs for this user, it hands its links (or, with
// none, a reopen) to the running one and exits 0 (handover.hpp).
// Started by the companion command-line tool with --ostravane-cli-sign-in
// as its first argument, it is the tool's sign-in bridge instead
// (cli_bridge.hpp) and never makes an application object.

#include <QApplication>
#include <cstdio>

#include "ostravane_app/cli_bridge.hpp"
#include "ostravane_app/desktop_app.hpp"
#include "ostravane_app/handover.hpp"
#include "ostravane_app/ostravane_app.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_player.hpp"

int main(int argc, char** argv) {
  if (auto label = ostravane_app::cli_bridge_label(argc, argv)) {
    ostravane_app::run_cli_bridge(*label);
  }
  // A running application takes the request; no display is needed for that.
  const auto socket = ostravane_app::handover_socket_path();
  bool replace_socket = true;
  if (socket) {
    const auto own = ostravane_app::HandoverRequest::from_arguments(
        std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (ostravane_app::hand_over(own, *socket)) {
      case ostravane_app::HandoverResult::taken:
        return 0;
      case ostravane_app::HandoverResult::nobody:
        break;
      case ostravane_app::HandoverResult::unanswered:
        // Someone holds the socket: it stays theirs.
        replace_socket = false;
        break;
    }
  }
  ostravane_app::DesktopApp::block_stop_signals();
  QApplication::setApplicationName(QStringLiteral("Ostravane"));
  QApplication::setDesktopFileName(QStringLiteral("ostravane"));
  // Before Qt Multimedia starts: the preview window plays through GStreamer.
  ostravane_platform::use_gstreamer_backend();
  QApplication app(argc, argv);
  // The tray keeps the application when its last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own options are gone from the arguments now.
  const auto own = ostravane_app::HandoverRequest::from_arguments(
      std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  ostravane_app::OstravaneApp::use_saved_language();
  ostravane_app::OstravaneApp ostravane(replace_socket ? socket : std::nullopt);
  ostravane.launched(own);
  // Said once the start that the launch queued has run (the same executor
  // runs posts in order): the shortcut is held and the folders are coming.
  const bool tray = ostravane.shell().has_tray();
  ostravane_platform::MainExecutor::main()->post([tray] {
    std::printf("ostravane-desktop: running (%s)\n",
                tray ? "tray icon" : "no tray: the panel is a window");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
