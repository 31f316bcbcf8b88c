/*
 * Supplies the chat with its outside services: network, secrets, clock, folders, environment,
 * desktop and scheduler. An accessor returns the override held in the AskServices object when one
 * is set, and otherwise the process or platform default. One AskServices is current for the
 * process; install() replaces it and current() hands out a shared, read-only snapshot, both under
 * the same mutex.
 */
#include "ostravane_app/ask_services.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/workspace.hpp"

extern char** environ;

namespace ostravane_app {
namespace {

// The mutex guards only the pointer, as the object behind it is const. It starts with a default
// object so that current() has something to return before install() is called.
struct State {
  std::mutex mutex;
  std::shared_ptr<const AskServices> services = std::make_shared<const AskServices>();
};

State& state() {
  // Never deleted, so code that still runs during static destruction can use it.
  static State* s = new State();
  return *s;
}

}  // namespace

ostravane_platform::HttpClient& AskServices::http_client() const {
  return http != nullptr ? *http : ostravane_platform::HttpClient::shared();
}

ostravane_platform::SecretStore& AskServices::secret_store() const {
  return secrets ? *secrets : *ostravane_platform::SecretStore::process();
}

std::chrono::system_clock::time_point AskServices::wall_now() const {
  return now ? now() : std::chrono::system_clock::now();
}

// Tries the override, then HOME if it is an absolute path, then the user database, and ends at
// "/".
std::filesystem::path AskServices::home_folder() const {
  if (!home.empty()) return home;
  if (const char* value = std::getenv("HOME"); value && *value == '/') return value;
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() puts the entry's strings in this buffer, so pw_dir must be copied into the
  // returned path before the function ends.
  char buffer[16384];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::vector<std::string> AskServices::process_environment() const {
  if (environment) return *environment;
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

std::optional<std::string> AskServices::variable(std::string_view name) const {
  for (const auto& entry : process_environment()) {
    // The "=" right after the name keeps "HOMEPAGE=x" from matching HOME. "HOME=" gives an empty
    // string, not none.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::filesystem::path AskServices::xdg_data_folder() const {
  return data_folder.empty() ? ostravane_platform::xdg_data_home() : data_folder;
}

ostravane_types::Result<std::filesystem::path> AskServices::private_folder() const {
  if (!runtime_folder.empty()) return runtime_folder;
  return ostravane_platform::fs::private_runtime_folder();
}

std::filesystem::path AskServices::login_shell() const {
  return shell.empty() ? ostravane_platform::login_shell() : shell;
}

ostravane_platform::Workspace& AskServices::desktop() const {
  if (workspace != nullptr) return *workspace;
  // Built on first use and never destroyed, so the returned reference stays valid; AskServices
  // objects without an override share it.
  static auto* own = new ostravane_platform::DesktopWorkspace();
  return *own;
}

ostravane_kit::Scheduler& AskServices::main_scheduler() const {
  if (scheduler) return *scheduler;
  static auto* own = new ostravane_kit::MainQueueScheduler();
  return *own;
}

// A caller keeps its snapshot alive while it holds the pointer, and a later install() does not
// change it.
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
