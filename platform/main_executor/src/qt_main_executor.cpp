#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <mutex>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_platform {

namespace {

QEvent::Type call_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// One posted task. Events of one priority to one receiver are delivered in
// the order they were posted, which gives the executor its order; events
// still queued for a receiver that is deleted are deleted unrun.
class CallEvent final : public QEvent {
 public:
  explicit CallEvent(MainExecutor::Task task) : QEvent(call_event_type()), task(std::move(task)) {}
  MainExecutor::Task task;
};

}  // namespace

// The receiver of the executor's events, on the application's thread.
class QtMainReceiver final : public QObject {
 public:
  explicit QtMainReceiver(void (*run)(MainExecutor::Task&)) : run_(run) {}

  bool event(QEvent* e) override {
    if (e->type() != call_event_type()) return QObject::event(e);
    run_(static_cast<CallEvent*>(e)->task);
    return true;
  }

 private:
  void (*run_)(MainExecutor::Task&);
};

struct QtMainExecutor::State {
  std::mutex lock;  // a post never races the receiver's deletion
  QtMainReceiver* receiver = nullptr;
  bool stopped = false;
};

QtMainExecutor::QtMainExecutor() : state_(std::make_shared<State>()) {
  state_->receiver = new QtMainReceiver(&MainExecutor::run);
  if (auto* app = QCoreApplication::instance()) state_->receiver->moveToThread(app->thread());
}

QtMainExecutor::~QtMainExecutor() {
  close_gate();
  QtMainReceiver* receiver = nullptr;
  {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
    receiver = std::exchange(state_->receiver, nullptr);
  }
  if (receiver->thread() == QThread::currentThread()) {
    delete receiver;
  } else {
    receiver->deleteLater();
  }
}

void QtMainExecutor::post(Task task) {
  std::lock_guard guard(state_->lock);
  if (state_->stopped) return;
  QCoreApplication::postEvent(state_->receiver, new CallEvent(std::move(task)));
}

bool QtMainExecutor::is_current() const {
  std::lock_guard guard(state_->lock);
  return state_->receiver != nullptr && state_->receiver->thread() == QThread::currentThread();
}

void QtMainExecutor::stop() {
  std::lock_guard guard(state_->lock);
  state_->stopped = true;
}

void QtMainExecutor::discard() {
  QtMainReceiver* receiver = nullptr;
  {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
    receiver = state_->receiver;
  }
  // Qt takes the events out under its lock and deletes them after it; what
  // their tasks' destruction posts here is dropped.
  if (receiver != nullptr) QCoreApplication::removePostedEvents(receiver, call_event_type());
}

}  // namespace ostravane_platform
