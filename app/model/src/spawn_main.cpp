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

}  // namespace

void spawn_main(boost::asio::awaitable<void> task, std::string_view name) {
  spawn_main(*ostravane_platform::MainExecutor::main(), std::move(task), name);
}

void spawn_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<void> task,
                std::string_view name) {
  boost::asio::co_spawn(ostravane_platform::MainAsioExecutor(main), std::move(task),
                        [name = std::string(name)](std::exception_ptr error) {
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            log().error("main-thread task " + name + " failed: " + e.what());
                          } catch (...) {
                            log().error("main-thread task " + name + " failed");
                          }
                        });
}

}  // namespace ostravane_app
