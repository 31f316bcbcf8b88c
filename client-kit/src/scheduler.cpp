/*
 * Runs work through the Qt event loop: once after a delay, repeatedly, or queued for the next
 * chance. Delayed work sits on a QTimer owned by the application object, and the returned Timer
 * shares a State with it that carries the cancelled flag and the on_cancel hook.
 */
#include "ostravane_kit/scheduler.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace ostravane_kit {
namespace {

Timer start(std::chrono::milliseconds delay, bool repeat, std::function<void()> work) {
  auto state = std::make_shared<Timer::State>();
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setSingleShot(!repeat);
  timer->setTimerType(Qt::PreciseTimer);
  // A negative delay becomes 0; a repeating timer gets at least 1 ms, as a 0 ms one would fire on
  // every pass of the event loop.
  timer->setInterval(std::max(delay, std::chrono::milliseconds(repeat ? 1 : 0)));
  QObject::connect(timer, &QTimer::timeout, timer,
                   [timer, repeat, alive = state, work = std::move(work)] {
                     if (alive->cancelled) {
                       timer->deleteLater();
                       return;
                     }
                     if (!repeat) {
                       alive->on_cancel = {};
                       // Deletion is deferred because this closure belongs to the timer's
                       // connection and is still running.
                       timer->deleteLater();
                     }
                     work();
                   });
  // The QPointer turns null when the timer is destroyed, so a late cancel does nothing.
  state->on_cancel = [guard = QPointer<QTimer>(timer)] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
  timer->start();
  return Timer(state);
}

}  // namespace

std::chrono::milliseconds MainQueueScheduler::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

Timer MainQueueScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
  return start(delay, false, std::move(work));
}

Timer MainQueueScheduler::every(std::chrono::milliseconds period, std::function<void()> work) {
  return start(period, true, std::move(work));
}

void MainQueueScheduler::post(std::function<void()> work) {
  // Queued even when called on the application's own thread, so post returns before the work runs.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace ostravane_kit
