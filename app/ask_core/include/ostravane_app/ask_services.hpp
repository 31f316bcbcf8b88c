#pragma once
// What the chat engine takes from the process: the HTTP client its requests
// go through and the wall clock. Installed once, as the bundle table is;
// tests install their own. Later parts of the engine add their entries.

#include <chrono>
#include <functional>
#include <memory>

namespace ostravane_platform {
class HttpClient;
}

namespace ostravane_app {

struct AskServices {
  // The client of every request of the engine (HttpClient::shared() when
  // null). It must outlive every turn that uses it.
  ostravane_platform::HttpClient* http = nullptr;
  // The wall clock (the system's when empty).
  std::function<std::chrono::system_clock::time_point()> now;

  ostravane_platform::HttpClient& http_client() const;
  std::chrono::system_clock::time_point wall_now() const;

  // The services in effect: the installed ones, else the defaults. A copy
  // taken once stays valid whatever is installed later.
  static std::shared_ptr<const AskServices> current();
  // Replaces the process's services (tests; the application keeps the
  // defaults).
  static void install(AskServices services);
};

}  // namespace ostravane_app
