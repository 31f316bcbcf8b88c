#pragma once
// What the application hears about itself: it became the active one (a
// window of it got the focus after none had), and one of its windows
// became the key window; and the system's alert sound. Main thread only.

#include <functional>
#include <memory>

namespace ostravane_platform {

class AppEvents {
 public:
  using Handler = std::function<void()>;
  // Keeps a registration while held; dropping it ends the registration.
  using Registration = std::shared_ptr<void>;

  virtual ~AppEvents() = default;
  virtual Registration on_became_active(Handler handler) = 0;
  virtual Registration on_window_became_key(Handler handler) = 0;
};

// Over QGuiApplication: applicationStateChanged to Qt::ApplicationActive,
// and focusWindowChanged to a window. Needs the application object.
std::shared_ptr<AppEvents> qt_app_events();

class Beep {
 public:
  virtual ~Beep() = default;
  virtual void play() = 0;
};

// QApplication::beep(), the X server's bell.
std::shared_ptr<Beep> qt_beep();

}  // namespace ostravane_platform
