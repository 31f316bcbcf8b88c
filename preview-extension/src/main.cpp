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
//
// What comes before the first frame overlaps where it can: the core library
// loads on a thread of its own from the start when the file is a mount's
// and not here (a file that is here never needs it); the ladder and the player start before the
// window, whose imports load on the engine's loader thread meanwhile (the component is
// asynchronous); the player is given the window's video output when the
// window is made.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

#include "ostravane_bindings/loaded_entries.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/file_locations.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_player.hpp"
#include "ostravane_preview/preview_controller.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_QuickLookPreview();

namespace {

// Writes "first frame" once, at the first valid frame of the window's video.
void tell_first_frame(QObject* window, QObject* context) {
  auto* video = window->findChild<QObject*>("video");
  auto* sink = video ? video->property("videoSink").value<QVideoSink*>() : nullptr;
  if (!sink) return;
  QObject::connect(sink, &QVideoSink::videoFrameChanged, context, [](const QVideoFrame& frame) {
    static bool told = false;
    if (told || !frame.isValid()) return;
    told = true;
    std::fputs("first frame\n", stdout);
    std::fflush(stdout);
  });
}

}  // namespace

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
  // The core library loads beside the start when the ladder will want a
  // session (a file of a mount whose content is not here); otherwise only
  // if it ever does.
  const auto locations = std::make_shared<ostravane_platform::XattrFileLocations>();
  std::shared_future<std::expected<const ostravane_bindings::EntryTable*, std::string>> core;
  if (const auto where = locations->identify(file); where && !where->content_current) {
    core = std::async(std::launch::async, ostravane_bindings::loaded_library_entries).share();
  }
  ostravane_platform::use_gstreamer_backend();
  QGuiApplication app(argc, argv);
  auto main_executor = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main_executor);

  ostravane_preview::PreviewController controller(
      {locations,
       [core]() -> ostravane_preview::SessionResult {
         const auto entries =
             core.valid() ? core.get() : ostravane_bindings::loaded_library_entries();
         if (!entries) {
           std::fprintf(stderr, "ostravane-preview: %s\n", entries.error().c_str());
           return std::unexpected(ostravane_bindings::InternalError::corePanic(entries.error()));
         }
         ostravane_bindings::use_entries(*entries);
         return ostravane_preview::make_configured_session();
       },
       std::make_shared<ostravane_kit::MainQueueScheduler>(),
       {}});
  controller.prepare(file);

  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_QuickLookPreview;
  Q_UNUSED(registration);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  std::unique_ptr<QObject> window;
  QObject::connect(&component, &QQmlComponent::statusChanged, &app,
                   [&](QQmlComponent::Status status) {
                     if (status == QQmlComponent::Error) {
                       for (const auto& e : component.errors()) {
                         std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
                       }
                       QCoreApplication::exit(1);
                       return;
                     }
                     if (status != QQmlComponent::Ready) return;
                     window.reset(component.createWithInitialProperties(
                         {{"controller", QVariant::fromValue(&controller)}}));
                     if (!window) {
                       QCoreApplication::exit(1);
                       return;
                     }
                     if (!qEnvironmentVariableIsEmpty("OSTRAVANE_PREVIEW_FIRST_FRAME")) {
                       tell_first_frame(window.get(), &app);
                     }
                   });
  component.loadUrl(
      QUrl("qrc:/qt-project.org/imports/Ostravane/QuickLookPreview/PreviewWindow.qml"),
      QQmlComponent::Asynchronous);
  const int status = app.exec();
  controller.disappear();
  window.reset();
  main_executor->stop();
  return status;
}
