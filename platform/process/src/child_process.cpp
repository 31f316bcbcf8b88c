/*
 * Starts children with posix_spawn, reads their pipes within limits and collects their exit
 * status. Both ways of spawning go through `start`, which builds the pipes, descriptors, signals
 * and process group; `spawn` wraps the result in an owning object, while `spawn_detached` leaves
 * the child to a waiting thread. In a ChildProcess, `status_` is the central state: while it is
 * empty the pid still belongs to our child and may be signalled, and once it is set the pid is no
 * longer used. Callers should read piped output before waiting without a limit, since a child
 * blocked on a full pipe does not end.
 */
#include "ostravane_platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace ostravane_platform {
namespace {

SpawnError spawn_error(int code) { return {code, std::strerror(code)}; }

// Gives -1 when the kernel does not offer the call; `wait_until` then looks at intervals instead.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The bare number, where `exit_code` keeps signals apart from exit statuses: for a child ended by
// SIGKILL (9) this gives 9 and `exit_code` 137, while an exit with 3 gives 3 in both.
int termination(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Milliseconds to `deadline` for poll (-1: none), at least 0.
int poll_timeout(std::optional<ProcessClock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ProcessClock::now())
          .count();
  if (left <= 0) return 0;
  // The cut-off fraction is made up for by the extra millisecond, so poll does not wake just
  // before the deadline: 2.7 ms left becomes 2, then 3. Longer waits are capped to fit an int, and
  // the callers' loops simply compute the rest again.
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left) + 1;
}

// Waits for `fd` to become readable; false once `deadline` has passed.
bool readable(int fd, std::optional<ProcessClock::time_point> deadline) {
  for (;;) {
    // Checked before polling, so a deadline already past gives false even when data is waiting. A
    // poll that ran out returns 0 and comes back here.
    if (deadline && ProcessClock::now() >= *deadline) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let read() report it
    if (n > 0) return true;
  }
}

// One read, retried after EINTR: the count, 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
};

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Returns the pid and the reading ends, -1 for a stream without a pipe. Without `keep_pipes` all
// three standard streams go to the null device, whatever the spec asks for. On failure no pipe end
// stays open.
std::expected<Spawned, SpawnError> start(const ProcessSpec& spec, bool keep_pipes) {
  Pipe out, err;
  auto close_pipes = [&] {
    for (int fd : {out.read, out.write, err.read, err.write})
      if (fd >= 0) ::close(fd);
  };
  const bool out_pipe = keep_pipes && spec.output == ProcessSpec::Output::pipe;
  const bool err_pipe = keep_pipes && spec.error == ProcessSpec::Output::pipe;
  if (out_pipe) {
    int fds[2];
    // Close-on-exec keeps these ends out of other children started meanwhile; the copies that dup2
    // makes at 1 and 2 in the child do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    out = {fds[0], fds[1]};
  }
  if (err_pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      // Saved first, because the close calls may change errno.
      const int e = errno;
      close_pipes();
      return std::unexpected(spawn_error(e));
    }
    err = {fds[0], fds[1]};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.input == ProcessSpec::Input::null || !keep_pipes)
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_pipe)
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Sharing standard output's pipe needs that pipe to exist. If standard output goes to the null
  // device, an error stream set to `output` goes there as well.
  if (err_pipe)
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  else if (out_pipe && spec.error == ProcessSpec::Output::output)
    posix_spawn_file_actions_adddup2(&actions, out.write, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // None of our other descriptors, whether or not they close on exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The file actions run in the child in the order added, before the exec, so a relative `path` is
  // looked up from the new working folder. The closing of descriptors from 3 up has to follow the
  // dup2 steps, which still need the pipe ends.
  if (!spec.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, spec.working_directory.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive an exec. Without the reset, a child could start
  // deaf to the SIGTERM that `terminate` sends.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 means a group numbered like the child's own pid, which is what lets `terminate` and
  // `kill` address the group as `-pid_`.
  posix_spawnattr_setpgroup(&attributes, 0);
  // A session leader leads its own group already (and may not change it).
  posix_spawnattr_setflags(
      &attributes,
      static_cast<short>((spec.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  // argv and envp only point into these strings, so the strings must be complete before the
  // pointers are taken and must live until posix_spawn returns.
  std::vector<std::string> arguments;
  arguments.reserve(spec.arguments.size() + 1);
  arguments.push_back(spec.path.string());
  arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_copy;
  std::vector<char*> envp;
  // An environment that is given but empty starts the child with no variables at all; only an
  // absent one passes on ours.
  if (spec.environment) {
    environment_copy = *spec.environment;
    for (auto& e : environment_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.path.c_str(), &actions, &attributes, argv.data(),
                               spec.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copies of the writing ends must go, or the reader would never see the end of the stream
  // after the child exits. They are set to -1 so that `close_pipes` does not close them a second
  // time.
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  // posix_spawn returns the error number itself; errno is not used.
  if (rc != 0) {
    close_pipes();
    return std::unexpected(spawn_error(rc));
  }
  return Spawned{pid, out.read, err.read};
}

}  // namespace

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const ProcessSpec& spec) {
  auto started = start(spec, true);
  if (!started) return std::unexpected(started.error());
  ChildProcess child;
  child.pid_ = started->pid;
  child.out_fd_ = started->out;
  child.err_fd_ = started->err;
  // The child cannot have been collected yet, so the pid still names it even if it has already
  // exited.
  child.pidfd_ = open_pidfd(started->pid);
  return child;
}

std::expected<pid_t, SpawnError> ChildProcess::spawn_detached(const ProcessSpec& spec) {
  auto started = start(spec, false);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;
  // The reaper: collects the child when it ends; its status is not read.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// Swaps, so a child held here before moves into `other` and is killed and collected when that
// object is destroyed, not at the assignment. For the move constructor, `other` ends up with the
// empty defaults and its destructor has nothing to do.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(out_fd_, other.out_fd_);
    std::swap(err_fd_, other.err_fd_);
    std::swap(status_, other.status_);
    std::swap(termination_, other.termination_);
    std::swap(line_buffer_, other.line_buffer_);
    std::swap(out_ended_, other.out_ended_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    // The kill has to come first; `wait` alone would block until the child ended by itself.
    kill();
    wait();
  }
  close_fds();
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::close_fds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

// `line_buffer_` keeps what was read past the returned line for the next call. With `max` 4 and
// the pieces "abcdef" and "g\nok\n", the first piece is dropped as too long, "g" ends the skipped
// line, and "ok" is returned.
std::optional<std::string> ChildProcess::read_line(std::size_t max) {
  bool skipping = false;
  std::size_t scanned = 0;
  for (;;) {
    const auto end = line_buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = line_buffer_.substr(0, end);
      line_buffer_.erase(0, end + 1);
      scanned = 0;
      if (skipping || line.size() > max) {
        skipping = false;
        continue;
      }
      return line;
    }
    if (line_buffer_.size() > max) {
      // Too long: what came so far goes, and so does the rest up to its end.
      skipping = true;
      line_buffer_.clear();
    }
    // No line break was found in these bytes, so the next search starts after them.
    scanned = line_buffer_.size();
    if (out_ended_ || out_fd_ < 0) {
      out_ended_ = true;
      // The rest of a skipped line is not a last line, so it is dropped rather than returned.
      if (line_buffer_.empty() || skipping) {
        line_buffer_.clear();
        return std::nullopt;
      }
      std::string line = std::move(line_buffer_);
      line_buffer_.clear();
      return line;
    }
    char buffer[16384];
    const ssize_t n = read_some(out_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      out_ended_ = true;
      continue;
    }
    line_buffer_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads the descriptor directly, so bytes that `read_line` already holds in its buffer are not
// included. An error on reading ends the stream like its normal end, and on a timeout the bytes so
// far are returned.
ChildProcess::Output ChildProcess::read_all(Stream stream, std::size_t max, bool keep_tail,
                                            std::optional<ProcessClock::time_point> deadline) {
  Output result;
  int fd = fd_of(stream);
  if (fd < 0) return result;
  char buffer[16384];
  for (;;) {
    if (!readable(fd, deadline)) {
      result.timed_out = true;
      return result;
    }
    const ssize_t n = read_some(fd, buffer, sizeof buffer);
    if (n <= 0) return result;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    if (result.bytes.size() > max) {
      result.overflowed = true;
      if (!keep_tail) {
        result.bytes.resize(max);
        return result;
      }
      // Keeps the newest bytes: with `max` 4, "abcdef" loses 2 at the front and leaves "cdef". The
      // buffer therefore never grows beyond `max` plus one read.
      result.bytes.erase(0, result.bytes.size() - max);
    }
  }
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child to be collected by a later wait. With WNOHANG a child still running
  // leaves `si_pid` at the 0 it was cleared to.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid == 0;
}

void ChildProcess::terminate() {
  // Once the child is collected, its number may be given to another process, so no signal is sent
  // then.
  if (pid_ > 0 && !status_) ::kill(-pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // A failed wait is stored as -1 too, so later calls return at once and no signal goes to this
  // pid any more.
  status_ = r == pid_ ? exit_code(status) : -1;
  termination_ = r == pid_ ? termination(status) : -1;
  return *status_;
}

std::optional<int> ChildProcess::wait_until(ProcessClock::time_point deadline) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  for (;;) {
    int status = 0;
    // Looked at before the deadline is tested, so a child that has already ended is collected even
    // when the deadline is past.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = exit_code(status);
      termination_ = termination(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (ProcessClock::now() >= deadline) return std::nullopt;
    // The result of poll is not needed: whether the child ended or the time ran out, the next
    // round asks waitpid and then the clock.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, poll_timeout(deadline));
    } else {
      // No process descriptor (an old kernel): look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::filesystem::path login_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings lie in `buffer`; returning a path copies the shell's name out before the
  // buffer goes. A shell that is not an absolute path is passed over.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && found->pw_shell[0] == '/') {
    return found->pw_shell;
  }
  if (const char* shell = std::getenv("SHELL"); shell && shell[0] == '/') return shell;
  return "/bin/sh";
}

std::optional<std::filesystem::path> find_in_path(const std::string& name,
                                                  const std::string& path_value) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    // Without a further colon the folder runs to the end. For "/a::bin:/b" the folders tried are
    // "/a" and "/b"; empty and relative ones are left out, so the current folder is not searched
    // through them.
    const auto end = std::min(path_value.find(':', start), path_value.size());
    const std::string folder = path_value.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // The file type is checked as well because a folder can also pass the X_OK test. With `ec`,
      // a missing file gives false instead of throwing.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace ostravane_platform
