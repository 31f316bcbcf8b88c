#pragma once
// The `ostravane` command on the person's path: a symbolic link (normally
// /usr/local/bin/ostravane) to the companion tool shipped beside
// ostravane-desktop (helpers/ostravane). The link is made with the
// person's own rights when they do, else through an administrator's
// (pkexec); it is repaired quietly at launch when it is missing or points
// at nothing, and removed when the application is reset. Another copy's
// link is replaced only by an explicit install, and nothing but a
// symbolic link or a regular file is ever removed from the link's place.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"

namespace ostravane_app {

// Runs a shell command with an administrator's rights.
class AdminRunner {
 public:
  virtual ~AdminRunner() = default;
  // True exactly when the command ran and ended with status 0; resumes on
  // the awaiting coroutine's executor.
  virtual boost::asio::awaitable<bool> run(std::string command, std::string prompt) = 0;
};

// polkit's pkexec: `<program> /bin/sh -c <command>`, its standard input,
// output and error on the null device, waited for on a thread of its own.
// A program that cannot start is false at once; past `limit` (a person's
// time at the authentication dialog) the child is ended and the answer is
// false. The agent shows its own message: the prompt only goes to the log.
class PkexecRunner final : public AdminRunner {
 public:
  static constexpr std::chrono::minutes kLimit{10};
  explicit PkexecRunner(std::string program = "pkexec", std::chrono::milliseconds limit = kLimit);
  boost::asio::awaitable<bool> run(std::string command, std::string prompt) override;

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

// Keeps what it was asked and answers with `status` (0 is true).
class RecordingAdminRunner final : public AdminRunner {
 public:
  struct Call {
    std::string command;
    std::string prompt;
  };
  boost::asio::awaitable<bool> run(std::string command, std::string prompt) override;
  int status = 0;
  // Runs before the answer, with the command (a test may run it itself).
  std::function<void(const std::string& command)> then;
  std::vector<Call> calls;
};

// The text between single quotes, each single quote inside as '\''.
std::string shell_quoted(std::string_view text);
// mkdir -p '<link's folder>' && ln -sfnT '<tool>' '<link>'
std::string install_command(const std::filesystem::path& tool, const std::filesystem::path& link);
// rm -f '<link>'
std::string remove_command(const std::filesystem::path& link);

class CommandLineTool final : public CommandLineLink {
 public:
  static constexpr const char* kInstallPrompt =
      "Ostravane wants to add the ostravane command to Terminal.";
  static constexpr const char* kRemovePrompt =
      "Ostravane wants to remove the ostravane command from Terminal.";

  struct Locations {
    std::filesystem::path link = "/usr/local/bin/ostravane";
    // The shipped tool, as given (never resolved for the link itself).
    std::filesystem::path tool;
    // The folder ostravane-desktop runs from.
    std::filesystem::path app_folder;
    // The person's home folder (its ".local" counts as installed).
    std::filesystem::path home;
  };
  // Removes the link with the person's rights (::unlink by default).
  using Remover = std::function<std::error_code(const std::filesystem::path&)>;

  CommandLineTool(Locations locations, std::shared_ptr<AdminRunner> runner, Remover remove = {});

  CommandLineState state() const override;
  void link() override;
  boost::asio::awaitable<bool> install() override;
  boost::asio::awaitable<void> uninstall() override;
  void repair_at_launch() override;
  boost::asio::awaitable<bool> run_as_administrator(std::string command,
                                                    std::string prompt) override;

  // Whether an application running from `folder` counts as installed:
  // below /usr/, /opt/ or the home folder's .local/ once resolved.
  static bool installed_folder(const std::filesystem::path& folder,
                               const std::filesystem::path& home);

 private:
  Locations locations_;
  std::shared_ptr<AdminRunner> runner_;
  Remover remove_;
};

}  // namespace ostravane_app
