/*
 * Adapts two QGuiApplication signals and the system beep to the AppEvents and Beep interfaces. A
 * caller keeps the Registration it gets back, and its handler stays connected for as long as a
 * copy of that lives.
 */
#include "ostravane_platform/app_events.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

namespace ostravane_platform {
namespace {

// The shared pointer's deleter does the disconnecting, so dropping the last copy ends the
// subscription. A caller that ignores the result is disconnected at once.
AppEvents::Registration hold(QMetaObject::Connection connection) {
  return std::shared_ptr<void>(new QMetaObject::Connection(std::move(connection)), [](void* p) {
    auto* c = static_cast<QMetaObject::Connection*>(p);
    QObject::disconnect(*c);
    delete c;
  });
}

class QtAppEvents final : public AppEvents {
 public:
  Registration on_became_active(Handler handler) override {
    auto* app = qGuiApp;
    // Without an application object there is nothing to connect to, and the caller gets a null
    // registration.
    if (app == nullptr) return nullptr;
    return hold(QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                 [handler = std::move(handler)](Qt::ApplicationState state) {
                                   if (state == Qt::ApplicationActive) handler();
                                 }));
  }
  Registration on_window_became_key(Handler handler) override {
    auto* app = qGuiApp;
    if (app == nullptr) return nullptr;
    return hold(QObject::connect(app, &QGuiApplication::focusWindowChanged, app,
                                 [handler = std::move(handler)](QWindow* window) {
                                   // Qt also sends this signal with null, when no window of the
                                   // application has the focus.
                                   if (window != nullptr) handler();
                                 }));
  }
};

class QtBeep final : public Beep {
 public:
  void play() override { QApplication::beep(); }
};

}  // namespace

std::shared_ptr<AppEvents> qt_app_events() { return std::make_shared<QtAppEvents>(); }
std::shared_ptr<Beep> qt_beep() { return std::make_shared<QtBeep>(); }

}  // namespace ostravane_platform
