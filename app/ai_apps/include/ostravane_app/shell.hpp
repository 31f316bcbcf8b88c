#pragma once
// Commands run through the person's login shell, so that its start-up files
// supply the search path they see in a terminal: the AI tools they install
// live in folders only that path names.
//
// The shell is `SHELL` when set (used unchanged, even empty), else the
// account's shell from the password database, else "/bin/sh"; fish, csh and
// tcsh, which cannot run the fixed command texts, are replaced by
// "/bin/sh". The words go after "-lc" and the command text as arguments of
// their own, so none of them needs quoting.
//
// Every child has standard input from the null device, a process group of
// its own and a time limit, past which its group is terminated and, 2 s
// later, killed. All of it blocks: never call it on the UI thread (`run`
// moves itself off it).

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_platform/child_process.hpp"

namespace ostravane_app::Shell {

// The command texts after "-lc".
inline constexpr std::string_view kRunCommand = "\"$0\" \"$@\"";
inline constexpr std::string_view kWhichCommand = "command -v \"$0\"";

inline constexpr std::chrono::milliseconds kRunLimit{60'000};
inline constexpr std::chrono::milliseconds kWhichLimit{15'000};
inline constexpr std::chrono::milliseconds kKillGrace{2'000};
// The most of a command's output kept (its end), and of a look-up's answer.
inline constexpr std::size_t kRunOutputLimit = 1024 * 1024;
inline constexpr std::size_t kWhichOutputLimit = 4 * 1024;
// The most of the output a failure carries, in user-perceived characters.
inline constexpr std::size_t kFailureOutputLength = 300;

// A command that ended with another status than 0 (a signal or the time
// limit included), or a shell that did not start.
class Failure : public std::exception {
 public:
  // `words`: the command's words; `output`: its trimmed output.
  Failure(const std::vector<std::string>& words, std::string_view output);
  // The shell could not start: the platform's reason.
  static Failure not_started(const std::vector<std::string>& words,
                             const ostravane_platform::SpawnError& error);

  // The first three words joined by single spaces.
  std::string command;
  // The last 300 user-perceived characters of the trimmed output.
  std::string output;
  bool started = true;

  // "<command> didn't finish: <output or "no details">", localised; for a
  // shell that did not start, the platform's reason.
  std::string description() const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Failure() = default;
  std::string text_;
};

// The shell program (the rules above).
std::filesystem::path program();

// A ProcessSpec of the shell with `arguments`, not started; our
// environment and working folder.
ostravane_platform::ProcessSpec process(std::vector<std::string> arguments);

// Runs the words (at least one) and blocks until the output's pipe closes
// and the shell has exited: the trimmed output on status 0. Standard output
// and error share one pipe; output that is not UTF-8 counts as empty.
std::expected<std::string, Failure> run_now(const std::vector<std::string>& words,
                                            std::chrono::milliseconds limit = kRunLimit);
// The same on a thread of its own, awaited: throws Failure.
boost::asio::awaitable<std::string> run(std::vector<std::string> words,
                                        std::chrono::milliseconds limit = kRunLimit);

// Starts the words with all three streams on the null device and returns
// at once; nobody waits, a reaper collects the child. A start failure is
// ignored.
void launch(const std::vector<std::string>& words);

// The path the shell's `command -v` answers for `name`: status 0 and a
// trimmed answer beginning with "/", else none (an alias, a function, a
// built-in, nothing, a shell that did not start or ran past its limit).
std::optional<std::string> which(const std::string& name,
                                 std::chrono::milliseconds limit = kWhichLimit);

// `text` without white space or line breaks at either end.
std::string trimmed(std::string_view text);

}  // namespace ostravane_app::Shell
