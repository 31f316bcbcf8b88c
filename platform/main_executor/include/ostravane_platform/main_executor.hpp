#pragma once
// The main thread: where the user interface's state lives and where the
// session's observers are called. Work reaches it through a MainExecutor,
// which runs posted tasks one at a time, first in first out.
//
// One implementation is chosen at process start and installed:
// - QtMainExecutor, a queued call on the Qt event loop (the application);
// - ThreadMainExecutor, a thread of its own running an io_context (the
//   extension host, tests).
// A post after the executor has stopped is dropped. Coroutines run on it
// through the Asio executor of main_executor_asio.hpp, which reaches it
// through its gate: a coroutine that resumes after the executor is gone is
// dropped (destroyed unrun), never run on freed memory.

#include <functional>
#include <memory>

namespace boost::asio {
class execution_context;
}

namespace ostravane_platform {

class MainExecutor {
 public:
  using Task = std::move_only_function<void()>;

  MainExecutor();
  virtual ~MainExecutor();
  MainExecutor(const MainExecutor&) = delete;
  MainExecutor& operator=(const MainExecutor&) = delete;

  // Queues `task` behind every task queued before it; from any thread,
  // returns at once. Dropped (destroyed unrun) once the executor stopped.
  // A task that throws is logged; the tasks after it still run.
  virtual void post(Task task) = 0;
  // True on the thread that runs the tasks.
  virtual bool is_current() const = 0;

  // The Asio context of the executor's services (timers of coroutines that
  // run here); see main_executor_asio.hpp.
  boost::asio::execution_context& context() { return *context_; }

  // What an executor made on this one holds: it passes posts to this
  // executor while it lives, and drops them (destroyed unrun, on the
  // posting thread, with no lock held) once it has ended.
  class Gate {
   public:
    void post(Task task);
    boost::asio::execution_context& context() const noexcept { return *context_; }

   private:
    friend class MainExecutor;
    struct State;
    explicit Gate(boost::asio::execution_context& context);
    std::shared_ptr<State> state_;
    boost::asio::execution_context* context_;
  };
  const std::shared_ptr<Gate>& gate() const noexcept { return gate_; }

  // The process's main executor; stops the process with a message when
  // none was installed.
  static std::shared_ptr<MainExecutor> main();
  // Makes `executor` the process's main executor (nullptr: none) and
  // returns the one before.
  static std::shared_ptr<MainExecutor> install(std::shared_ptr<MainExecutor> executor);

 protected:
  // Runs one task, logging what it throws.
  static void run(Task& task) noexcept;
  // Closes the gate: posts through it are dropped from now on, and the ones
  // already passing through it have returned. Each implementation calls it
  // first in its destructor, while it is still whole; more calls do nothing.
  void close_gate() noexcept;

 private:
  std::unique_ptr<boost::asio::execution_context> context_;
  std::shared_ptr<Gate> gate_;
};

// A thread of its own running an io_context: the main thread of a process
// without a Qt event loop.
class ThreadMainExecutor final : public MainExecutor {
 public:
  ThreadMainExecutor();
  // Stops: the tasks already queued run first.
  ~ThreadMainExecutor() override;

  void post(Task task) override;
  bool is_current() const override;

  // Drops every later post, runs the tasks already queued and waits for the
  // thread to end (from the executor's own thread it only stops the
  // thread, which then ends by itself).
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A queued call on the Qt event loop of the QCoreApplication's thread. Made
// after the application object, on any thread; destroy it on the
// application's thread (tasks still queued are then dropped).
class QtMainExecutor final : public MainExecutor {
 public:
  QtMainExecutor();
  ~QtMainExecutor() override;

  void post(Task task) override;
  bool is_current() const override;

  // Drops every later post; tasks already queued still run.
  void stop();
  // Drops every later post, and destroys the tasks still queued, unrun,
  // now. Call on the application's thread, while the application object
  // lives and the caller holds the executor: what is still queued when the
  // application object ends is deleted with the event queue's lock held,
  // where a task whose destruction deletes a QObject or posts an event (a
  // coroutine holding the last reference to the session) waits for that
  // lock forever.
  void discard();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_platform
