#pragma once
// What the chat engine takes from the process: the HTTP client its requests
// go through, the wall clock, and what the local agents run with (the
// folders, the environment, the login shell, the terminal, time limits). Installed once, as the
// bundle table is; tests install their own. Later parts of the engine add their entries.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/error.hpp"

namespace ostravane_platform {
class HttpClient;
class SecretStore;
class Workspace;
}  // namespace ostravane_platform
namespace ostravane_kit {
class Scheduler;
}  // namespace ostravane_kit

namespace ostravane_app {

struct AskServices {
  // The client of every request of the engine (HttpClient::shared() when
  // null). It must outlive every turn that uses it.
  ostravane_platform::HttpClient* http = nullptr;
  // The wall clock (the system's when empty).
  std::function<std::chrono::system_clock::time_point()> now;

  // The person's home folder (empty: $HOME, else the password database's).
  std::filesystem::path home;
  // The environment the agents' programs get, "NAME=value" entries (none:
  // a copy of this process's, read at each call).
  std::optional<std::vector<std::string>> environment;
  // The XDG data folder, which plays the Application Support folder (empty:
  // xdg_data_home()).
  std::filesystem::path data_folder;
  // The private runtime folder (empty: platform/fs's private_runtime_folder).
  std::filesystem::path runtime_folder;
  // The login shell the agents are looked up with (empty: login_shell()).
  std::filesystem::path shell;
  // Where the sign-in script is opened in a terminal (null: a
  // DesktopWorkspace of the engine's own). It must outlive its use.
  ostravane_platform::Workspace* workspace = nullptr;
  // The longest the login shell and an agent's status command may run.
  std::chrono::milliseconds shell_limit = std::chrono::seconds(10);
  std::chrono::milliseconds status_limit = std::chrono::seconds(30);
  // The main thread's scheduler, which runs an agent's stop watcher (null:
  // the main queue's).
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;

  // The providers' own-key interfaces: their public API hosts over https
  // (tests point them at a double on this machine, the only place plain
  // http goes).
  static constexpr const char* kAnthropicUrl = "https://api.anthropic.com";
  static constexpr const char* kOpenAIUrl = "https://api.openai.com/v1";
  static constexpr const char* kOpenRouterUrl = "https://openrouter.ai/api/v1";
  std::string anthropic_url = kAnthropicUrl;
  std::string openai_url = kOpenAIUrl;
  std::string openrouter_url = kOpenRouterUrl;
  // Where the person's provider keys are read (null: the process's store).
  std::shared_ptr<ostravane_platform::SecretStore> secrets;

  ostravane_platform::HttpClient& http_client() const;
  ostravane_platform::SecretStore& secret_store() const;
  std::chrono::system_clock::time_point wall_now() const;
  std::filesystem::path home_folder() const;
  std::vector<std::string> process_environment() const;
  // The value of `name` in process_environment(); none when it is not set.
  std::optional<std::string> variable(std::string_view name) const;
  std::filesystem::path xdg_data_folder() const;
  ostravane_types::Result<std::filesystem::path> private_folder() const;
  std::filesystem::path login_shell() const;
  ostravane_platform::Workspace& desktop() const;
  ostravane_kit::Scheduler& main_scheduler() const;

  // The services in effect: the installed ones, else the defaults. A copy
  // taken once stays valid whatever is installed later.
  static std::shared_ptr<const AskServices> current();
  // Replaces the process's services (tests; the application keeps the
  // defaults).
  static void install(AskServices services);
};

}  // namespace ostravane_app
