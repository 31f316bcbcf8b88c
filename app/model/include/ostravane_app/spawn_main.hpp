#pragma once
// A main-thread task: a coroutine on the process's MainExecutor, which in
// the application is the Qt event loop and the bindings' host executor too,
// so that what the task awaits (the core's calls, a scheduler's sleep)
// resumes it on the main thread. A timer, a network watch or a hot key
// never touches the model itself: it spawns such a task.

#include <exception>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

// Starts `task` on `main` (the installed main executor when not given); it
// runs from its first statement at the executor's next turn. What it throws
// is logged under `name`, never rethrown.
void spawn_main(boost::asio::awaitable<void> task, std::string_view name = "task");
void spawn_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<void> task,
                std::string_view name = "task");

}  // namespace ostravane_app
