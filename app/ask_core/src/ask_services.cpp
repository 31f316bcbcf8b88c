#include "ostravane_app/ask_services.hpp"

#include <mutex>

#include "ostravane_platform/http_client.hpp"

namespace ostravane_app {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const AskServices> services = std::make_shared<const AskServices>();
};

State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

ostravane_platform::HttpClient& AskServices::http_client() const {
  return http != nullptr ? *http : ostravane_platform::HttpClient::shared();
}

std::chrono::system_clock::time_point AskServices::wall_now() const {
  return now ? now() : std::chrono::system_clock::now();
}

std::shared_ptr<const AskServices> AskServices::current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.services;
}

void AskServices::install(AskServices services) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.services = std::make_shared<const AskServices>(std::move(services));
}

}  // namespace ostravane_app
