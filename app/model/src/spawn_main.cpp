/*
 * Starts coroutines on the main executor without waiting for them, and logs an exception that ends
 * one under the task's name. The overloads without an executor pass on the process's main one.
 * spawn_for also hands the owner to the executor it builds, which spawn_main does not.
 */
#include "ostravane_app/spawn_main.hpp"

#include <string>

#include <boost/asio/co_spawn.hpp>

#include "ostravane_platform/log.hpp"
#include "ostravane_platform/main_executor_asio.hpp"

namespace ostravane_app {
namespace {

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "MainTask");
  return log;
}

// What a task throws, logged under its name.
auto log_failure(std::string_view name) {
  // The name is copied because the view's text may be gone by the time the task ends.
  return [name = std::string(name)](std::exception_ptr error) {
    // co_spawn calls this on normal completion too, with a null pointer.
    if (!error) return;
    try {
      // An exception_ptr can't be inspected directly; rethrowing it is how its message is reached.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log().error("main-thread task " + name + " failed: " + e.what());
    } catch (...) {
      log().error("main-thread task " + name + " failed");
    }
  };
}

}  // namespace

void spawn_main(boost::asio::awaitable<void> task, std::string_view name) {
  spawn_main(*ostravane_platform::MainExecutor::main(), std::move(task), name);
}

void spawn_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<void> task,
                std::string_view name) {
  boost::asio::co_spawn(ostravane_platform::MainAsioExecutor(main), std::move(task),
                        log_failure(name));
}

void spawn_for(QObject* owner, boost::asio::awaitable<void> task, std::string_view name) {
  spawn_for(owner, *ostravane_platform::MainExecutor::main(), std::move(task), name);
}

void spawn_for(QObject* owner, ostravane_platform::MainExecutor& main,
               boost::asio::awaitable<void> task, std::string_view name) {
  boost::asio::co_spawn(OwnedMainExecutor(main, owner), std::move(task), log_failure(name));
}

}  // namespace ostravane_app
