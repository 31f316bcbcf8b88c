// ostravane-preview: plays a media file of one of our mounts in a window of
// its own, as the file manager's "Open With" starts it (see
// preview_controller.hpp). Its session is its own, over the shared data
// directory, and logs as "QuickLook".
//
//   ostravane-preview FILE
//
// With OSTRAVANE_PREVIEW_FIRST_FRAME set, it writes "first frame" on
// standard output when the first frame reaches the window (what its
// benchmark waits for).

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/file_locations.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_player.hpp"
#include "ostravane_preview/preview_controller.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_QuickLookPreview();

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ostravane-preview FILE\n", stderr);
    return 2;
  }
  std::error_code ec;
  const auto file = std::filesystem::absolute(argv[1], ec);
  if (ec) {
    std::fputs("ostravane-preview: the file's path cannot be read\n", stderr);
    return 2;
  }
  ostravane_platform::use_gstreamer_backend();
  QGuiApplication app(argc, argv);
  auto main_executor = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main_executor);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  ostravane_preview::PreviewController controller(
      {std::make_shared<ostravane_platform::XattrFileLocations>(),
       {},
       std::make_shared<ostravane_kit::MainQueueScheduler>(),
       {}});
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_QuickLookPreview;
  Q_UNUSED(registration);
  QQmlApplicationEngine engine;
  engine.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
  engine.load(QUrl("qrc:/qt-project.org/imports/Ostravane/QuickLookPreview/PreviewWindow.qml"));
  if (engine.rootObjects().isEmpty()) return 1;
  if (!qEnvironmentVariableIsEmpty("OSTRAVANE_PREVIEW_FIRST_FRAME")) {
    auto* video = engine.rootObjects().front()->findChild<QObject*>("video");
    auto* sink = video ? video->property("videoSink").value<QVideoSink*>() : nullptr;
    if (sink) {
      QObject::connect(sink, &QVideoSink::videoFrameChanged, &app, [](const QVideoFrame& frame) {
        static bool told = false;
        if (told || !frame.isValid()) return;
        told = true;
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
      });
    }
  }
  controller.prepare(file);
  const int status = app.exec();
  controller.disappear();
  main_executor->stop();
  return status;
}
