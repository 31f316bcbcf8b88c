/*
 * Looks after a symbolic link to the app's command-line tool: finds out whether it is there, makes
 * it, repairs it and removes it. Each change is tried with the person's own rights first; install
 * and uninstall then fall back to a shell command handed to an AdminRunner. PkexecRunner starts
 * that command as a child process and waits for it on a separate thread, while
 * RecordingAdminRunner only notes the call. The result of install is read from the file system
 * through state(), not from the runner's answer.
 */
#include "ostravane_app/command_line_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ostravane_platform/log.hpp"
#include "ostravane_platform/text.hpp"

extern char** environ;

namespace ostravane_app {

namespace fs = std::filesystem;

namespace {

const ostravane_platform::Log& cli_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "CommandLine");
  return log;
}

// The child's status, or -1 when it was ended at the limit.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  // The descriptor becomes readable when the child ends, so poll can wait for that with a limit.
  // Where the kernel lacks the call the result is negative and the polling loop further down is
  // used.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    ended = ready > 0;
    ::close(pidfd);
  } else {
    // No pidfd: the child is looked at a few times a second.
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      // This waitpid has already collected the child, so the status is returned here; the one at
      // the end would no longer find it.
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (done < 0 || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ended = false;
  }
  // The child leads a group of its own: what it started goes with it (as
  // far as the person's rights reach).
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (!ended || waited != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `folder` lies strictly below `base` (both lexically normal, the
// base without a trailing separator).
bool below(const fs::path& folder, const fs::path& base) {
  // Compared part by part, so "/usrlocal/x" is not below "/usr". The base itself leaves no part
  // over and fails, and "/usr/" leaves only an empty one and fails too.
  auto f = folder.begin();
  for (const auto& part : base) {
    if (f == folder.end() || *f != part) return false;
    ++f;
  }
  return f != folder.end() && !f->empty();
}

}  // namespace

PkexecRunner::PkexecRunner(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

boost::asio::awaitable<bool> PkexecRunner::run(std::string command, std::string prompt) {
  cli_log().info("asking for an administrator's rights: " + prompt);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string shell = "/bin/sh", dash_c = "-c";
  std::vector<char*> argv{program_.data(), shell.data(), dash_c.data(), command.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose number is its pid; wait_bounded relies
  // on this when it kills the group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int failed =
      ::posix_spawnp(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    cli_log().error("could not start " + program_ + ": " + std::generic_category().message(failed));
    co_return false;
  }
  auto status = std::make_shared<std::atomic<int>>(-1);
  std::function<void(std::function<void()>)> wait = [pid, limit = limit_,
                                                     status](std::function<void()> done) {
    // The blocking wait gets a thread of its own, so the coroutine's executor stays free. The
    // status is stored before done is called, since the coroutine reads it right after resuming.
    std::thread([pid, limit, status, done = std::move(done)] {
      status->store(wait_bounded(pid, limit));
      done();
    }).detach();
  };
  co_await until_called(std::move(wait));
  const int code = status->load();
  if (code != 0) {
    cli_log().info(code < 0
                       ? std::string("the administrator's command did not end in time")
                       : "the administrator's command ended with status " + std::to_string(code));
  }
  co_return code == 0;
}

boost::asio::awaitable<bool> RecordingAdminRunner::run(std::string command, std::string prompt) {
  calls.push_back({command, std::move(prompt)});
  if (then) then(command);
  co_return status == 0;
}

// Makes the text one literal word for the shell. Inside single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text gives ''.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// With -T, ln takes the path as the link itself, so a folder standing there makes it fail instead
// of receiving a link inside; link() likewise leaves a folder alone.
std::string install_command(const fs::path& tool, const fs::path& link) {
  return "mkdir -p " + shell_quoted(link.parent_path().string()) + " && ln -sfnT " +
         shell_quoted(tool.string()) + " " + shell_quoted(link.string());
}

std::string remove_command(const fs::path& link) { return "rm -f " + shell_quoted(link.string()); }

CommandLineTool::CommandLineTool(Locations locations, std::shared_ptr<AdminRunner> runner,
                                 Remover remove)
    : locations_(std::move(locations)), runner_(std::move(runner)), remove_(std::move(remove)) {
  if (!remove_) {
    remove_ = [](const fs::path& path) {
      return ::unlink(path.c_str()) == 0 ? std::error_code()
                                         : std::error_code(errno, std::generic_category());
    };
  }
}

CommandLineState CommandLineTool::state() const {
  std::error_code ec;
  const fs::path& tool = locations_.tool;
  if (!fs::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0) {
    return CommandLineState::unavailable();
  }
  const fs::path& link = locations_.link;
  const fs::path destination = fs::read_symlink(link, ec);
  if (!ec) {
    // A relative destination counts from the link's folder.
    const fs::path standard =
        (destination.is_absolute() ? destination : link.parent_path() / destination)
            .lexically_normal();
    std::error_code a, b;
    // Both sides are resolved in full, so the link counts as installed even when it reaches the
    // tool through other links. A dangling link fails here and comes out as not installed with no
    // path, which repair_at_launch may then replace.
    const fs::path resolved = fs::canonical(standard, a);
    const fs::path ours = fs::canonical(tool, b);
    if (!a && !b && resolved == ours) return CommandLineState::installed();
    if (fs::exists(standard, a)) return CommandLineState::not_installed(standard.string());
    return CommandLineState::not_installed();
  }
  if (fs::exists(fs::symlink_status(link, ec))) {
    return CommandLineState::not_installed(link.string());
  }
  return CommandLineState::not_installed();
}

void CommandLineTool::link() {
  const fs::path& link = locations_.link;
  std::error_code ignored;
  // A failure here is left to create_symlink, which throws when the folder is missing.
  fs::create_directories(link.parent_path(), ignored);
  // Only a link or a plain file goes: a folder there stays, with what is
  // in it, and the link below then fails on it.
  const auto there = fs::symlink_status(link);
  if (fs::is_symlink(there) || fs::is_regular_file(there)) fs::remove(link);
  fs::create_symlink(locations_.tool, link);
}

boost::asio::awaitable<bool> CommandLineTool::install() {
  try {
    link();
    co_return state() == CommandLineState::installed();
  } catch (const fs::filesystem_error& e) {
    cli_log().info(std::string("the link needs an administrator: ") + e.what());
  }
  // A co_await is not allowed inside a catch handler, so the request for rights comes after it.
  co_await run_as_administrator(install_command(locations_.tool, locations_.link),
                                ostravane_platform::localized(kInstallPrompt));
  co_return state() == CommandLineState::installed();
}

boost::asio::awaitable<void> CommandLineTool::uninstall() {
  // Only a link that leads to our tool is removed; one that points elsewhere stays.
  if (state() != CommandLineState::installed()) co_return;
  // An empty error code means the removal worked, so the administrator is asked only after a
  // failure.
  if (!remove_(locations_.link)) co_return;
  co_await run_as_administrator(remove_command(locations_.link),
                                ostravane_platform::localized(kRemovePrompt));
}

void CommandLineTool::repair_at_launch() {
  // The form without a path means that nothing is there or the link dangles; for another item, or
  // a link to one, state() gives its path. No administrator is asked at launch.
  if (state() != CommandLineState::not_installed()) return;
  if (!installed_folder(locations_.app_folder, locations_.home)) return;
  try {
    link();
  } catch (const fs::filesystem_error& e) {
    cli_log().info(std::string("the link was not repaired: ") + e.what());
  }
}

boost::asio::awaitable<bool> CommandLineTool::run_as_administrator(std::string command,
                                                                   std::string prompt) {
  co_return co_await runner_->run(std::move(command), std::move(prompt));
}

// True for an app strictly below /usr, /opt or the home's .local, so /opt/app passes and /opt does
// not. weakly_canonical follows links in the part that exists, and home is resolved too, so that
// both sides compare in the same form.
bool CommandLineTool::installed_folder(const fs::path& folder, const fs::path& home) {
  if (folder.empty()) return false;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = folder;
  resolved = resolved.lexically_normal();
  if (below(resolved, "/usr") || below(resolved, "/opt")) return true;
  if (home.empty() || !home.is_absolute()) return false;
  fs::path local = fs::weakly_canonical(home, ec);
  if (ec) local = home;
  return below(resolved, (local / ".local").lexically_normal());
}

}  // namespace ostravane_app
