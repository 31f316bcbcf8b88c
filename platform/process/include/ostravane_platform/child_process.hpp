#pragma once
// Child processes over posix_spawn: a path, an argument vector, an
// environment and a working folder; standard input from the null device or
// our own, standard output and error each a pipe or the null device. Each
// child leads a process group of its own and gets none of our other
// descriptors. Reads are bounded in bytes, and in time where a deadline is
// given.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostravane_platform {

struct ProcessSpec {
  enum class Input { null, inherit };
  // `output` (for standard error only): the same pipe as standard output,
  // so that both streams arrive interleaved as the child wrote them.
  enum class Output { pipe, null, output };

  std::filesystem::path path;          // the executable itself (no search of PATH)
  std::vector<std::string> arguments;  // after argv[0], which is `path`
  // "NAME=value" entries; none: this process's own environment.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path working_directory;  // empty: ours
  Input input = Input::null;
  Output output = Output::pipe;
  Output error = Output::null;
  // A session of its own (setsid), so that it outlives this process's
  // session and terminal; otherwise a process group of its own.
  bool new_session = false;
};

// Why a child did not start: the errno and its text.
struct SpawnError {
  int code = 0;
  std::string text;
};

using ProcessClock = std::chrono::steady_clock;

class ChildProcess {
 public:
  enum class Stream { output, error };

  // Starts the child. A failure to start (no such file, not executable, a
  // working folder that cannot be entered) is the errno and its text.
  static std::expected<ChildProcess, SpawnError> spawn(const ProcessSpec& spec);

  // Starts a child nobody waits for: a background reaper collects it when it
  // ends, so that no zombie remains. Its pipes are not kept (give null
  // streams). Its process id.
  static std::expected<pid_t, SpawnError> spawn_detached(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not waited for yet is killed (its group) and collected.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The reading end of a piped stream (-1 when it is not a pipe), for a
  // caller that reads it itself; it stays owned by this object.
  int descriptor(Stream stream) const { return stream == Stream::output ? out_fd_ : err_fd_; }
  // The child's process descriptor (-1 without one): readable once it has
  // exited.
  int process_descriptor() const { return pidfd_; }

  // The next line of standard output, without its line break (a last line
  // without one counts); none at the end of the output. A line longer than
  // `max` bytes is skipped to its end and the next one is read.
  std::optional<std::string> read_line(std::size_t max);

  struct Output {
    std::string bytes;
    bool overflowed = false;  // more than `max` bytes came
    bool timed_out = false;   // the deadline passed before the end
  };
  // The stream to its end, at most `max` bytes of it: the first ones, or,
  // with `keep_tail`, the last ones (the reading then goes on to the end).
  // Without `keep_tail` the reading stops once more than `max` came. A
  // deadline stops it too.
  Output read_all(Stream stream, std::size_t max, bool keep_tail = false,
                  std::optional<ProcessClock::time_point> deadline = std::nullopt);

  // Whether the child has not exited yet (it is not collected by this).
  bool running();
  // SIGTERM, or SIGKILL, to the child's process group.
  void terminate();
  void kill();
  // Waits for the child's end: its exit status, or 128 + the signal that
  // ended it. Once collected, the same answer again.
  int wait();
  // The same, none when the child has not ended by `deadline`.
  std::optional<int> wait_until(ProcessClock::time_point deadline);
  // After the wait: the exit status, or the number of the signal that ended
  // the child (not 128 + n); -1 when it could not be collected.
  int termination_status() const { return termination_; }

 private:
  ChildProcess() = default;
  int& fd_of(Stream stream) { return stream == Stream::output ? out_fd_ : err_fd_; }
  void close_fds();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  int termination_ = -1;
  std::string line_buffer_;
  bool out_ended_ = false;
};

// The person's login shell: the password database's entry of this user,
// else $SHELL, else "/bin/sh". Run with "-lc" and a command, it reads the
// person's profile (the search path it sets) first.
std::filesystem::path login_shell();

// The first executable file called `name` in the folders of `path_value`
// (a PATH value); none when there is none.
std::optional<std::filesystem::path> find_in_path(const std::string& name,
                                                  const std::string& path_value);

}  // namespace ostravane_platform
