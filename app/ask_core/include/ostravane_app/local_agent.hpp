#pragma once
// The local agents: Claude Code and Codex, programs the person installed
// that can answer the chat. Finding their executables, their sign-in and
// its state, the folder they run in, their command lines, their JSON-lines
// output as answer events, and removing a deleted conversation's session.
// What these take from the process (home folder, environment, folders,
// login shell, terminal, time limits) comes from AskServices.

#include <QUrl>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_bindings {
class FfiCancel;
}  // namespace ostravane_bindings

namespace ostravane_app::LocalAgent {

enum class Kind { claude_code, codex };

// "claude", "codex".
std::string_view program_name(Kind kind);
// "Claude Code", "Codex".
std::string_view display_name(Kind kind);
// "Sign in to Claude Code.command", "Sign in to Codex.command".
std::string_view sign_in_script_name(Kind kind);
// What follows the quoted path in the sign-in script: " auth login", " login".
std::string_view sign_in_command(Kind kind);
// "auth", "status", "--json"; "login", "status".
std::vector<std::string> status_arguments(Kind kind);

// The most a helper process (the login shell, a status command) may print.
inline constexpr std::size_t kHelperOutputLimit = 64 * 1024;

// The agent's executable: the first executable file of
//   ~/.local/bin/N, ~/.claude/local/N, /opt/homebrew/bin/N,
//   /usr/local/bin/N, ~/.npm-global/bin/N, ~/.bun/bin/N,
// else the login shell's answer to "command -v N" (asked once per program
// and run, under a lock: a path, or "none" for an answer that is empty or
// does not start with "/"). A shell that cannot start, prints more than 64
// KiB or runs past its limit gives none, and nothing is kept. Blocks while
// the shell runs.
std::optional<std::string> locate(Kind kind);
// Forgets the login shell's answers (tests).
void forget_located();

// Writes the sign-in script for the executable at `path` into the private
// runtime folder (a fresh 0700 file renamed over the name) and opens it in
// a terminal. Fails only when the script cannot be written; the terminal's
// outcome is not looked at.
AskResult<void> open_sign_in(Kind kind, std::string_view path);
// The script's text: the login shell with " -l", "clear", the command,
// "echo" and the echo of the done message, with no final line break.
std::string sign_in_script(Kind kind, std::string_view path, std::string_view shell);

// Whether the agent at `path` is signed in; none when it cannot tell (it
// does not start, prints more than 64 KiB, runs past its limit, or, Claude
// Code, exits 0 without a boolean "loggedIn"). Blocks while it runs.
std::optional<bool> is_signed_in(Kind kind, std::string_view path);

// The folder the agents run in: the XDG data folder, the bundle identifier
// (or "Ostravane"), "Ask"; made 0700 when missing (a failure is ignored).
std::filesystem::path work_folder();

// The agent's argument list (after the program's path): 27 arguments for a
// fresh Claude Code session, 25 when resuming; 61 and 63 for Codex. The
// token never appears in it: the configuration names OSTRAVANE_ASK_TOKEN.
std::vector<std::string> arguments(Kind kind, std::string_view system, std::string_view session,
                                   bool resume, std::string_view name, std::string_view prompt,
                                   const QUrl& mcp_url);
// Claude Code's MCP configuration for the endpoint, keys sorted, "/" bare.
std::string mcp_config(const QUrl& url);
// `text` as a double-quoted literal (also a JSON string): \t \n \r \" \\,
// other controls and U+007F as \u%04X, the rest unchanged.
std::string quoted(std::string_view text);

// The compact JSON text of a tool's input, keys sorted and "/" bare, cut to
// its first 4000 characters; "" for an absent value, a scalar, or one that
// cannot be written as UTF-8.
std::string json_text(const std::optional<nlohmann::json>& value);

// Reads one agent process's JSON lines into answer events.
class LineParser {
 public:
  explicit LineParser(Kind kind) : kind(kind) {}

  // The events of one line of standard output (without its line break); a
  // line that is not a JSON object gives none and changes nothing.
  std::vector<AskEvent> parse(std::string_view line);

  Kind kind;
  // The agent's session (Claude Code's init line) or thread (Codex).
  std::optional<std::string> session;
  // Some text event came out.
  bool saw_text = false;
  // Claude Code: the current model message's text came as deltas.
  bool streamed_this_message = false;

 private:
  std::vector<AskEvent> claude_code(const nlohmann::json& line);
  std::vector<AskEvent> codex(const nlohmann::json& line);
};

// ---- One agent process for one turn -------------------------------------

// The most of an agent's standard error kept (its last bytes), and the
// longest line of its standard output read (a longer one is skipped).
inline constexpr std::size_t kErrorTailLimit = 64 * 1024;
inline constexpr std::size_t kOutputLineLimit = 8 * 1024 * 1024;
// How often the stop watcher looks at the turn's cancel, and how long an
// agent has after SIGTERM before its group gets SIGKILL.
inline constexpr std::chrono::milliseconds kStopPoll{200};
inline constexpr std::chrono::milliseconds kKillGrace{5000};

// What one process run did.
struct Outcome {
  // The exit code, or the number of the signal that ended the process.
  int status = 0;
  // Some event other than `failed` went to the sink.
  bool shown = false;
  // The last `failed` event's text.
  std::optional<std::string> failure;
  // The parser's session once the process has exited.
  std::optional<std::string> session;
  // The kept tail of standard error, trimmed; "" when it is not UTF-8.
  std::string stderr_text;
};

// Splits a byte stream into lines at LF, CR LF and CR (not at U+2028 or
// U+2029), each handed over as soon as it is complete. A line longer than
// `max` bytes is skipped to its end and counted in `skipped`.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max) : max_(max) {}
  // Feeds bytes; calls `line` with each complete line.
  template <class F>
  void feed(std::string_view bytes, F&& line) {
    while (!bytes.empty()) {
      if (after_cr_) {
        after_cr_ = false;
        if (bytes.front() == '\n') {
          bytes.remove_prefix(1);
          continue;
        }
      }
      const auto end = bytes.find_first_of("\r\n");
      const std::string_view piece = bytes.substr(0, end);
      if (!skipping_) {
        if (buffer_.size() + piece.size() > max_) {
          skipping_ = true;
          ++skipped;
          buffer_.clear();
          buffer_.shrink_to_fit();
        } else if (end != std::string_view::npos && buffer_.empty()) {
          line(piece);  // whole within this read: no copy
        } else {
          buffer_.append(piece);
        }
      }
      if (end == std::string_view::npos) return;
      if (!skipping_ && !buffer_.empty()) line(std::string_view(buffer_));
      skipping_ = false;
      buffer_.clear();
      after_cr_ = bytes[end] == '\r';
      bytes.remove_prefix(end + 1);
    }
  }
  // The end of the stream: a last line without a line break counts.
  template <class F>
  void finish(F&& line) {
    if (!skipping_ && !buffer_.empty()) line(std::string_view(buffer_));
    buffer_.clear();
    skipping_ = false;
  }
  std::size_t skipped = 0;

 private:
  std::size_t max_;
  std::string buffer_;
  bool skipping_ = false;
  bool after_cr_ = false;
};

// `bytes` begun at a whole UTF-8 character: leading continuation bytes go.
std::string_view from_whole_character(std::string_view bytes);

// Runs the agent at `path` with `arguments` in `folder`, on the turn's
// worker (never the main thread): the environment of AskServices with PATH
// extended and OSTRAVANE_ASK_TOKEN set to `token`, standard input the null
// device. Each line of standard output goes through a LineParser of `kind`;
// its events reach `sink` through deliver_on_main, one line after another.
// A stop watcher on the main scheduler sends SIGTERM to the process group
// once `cancel` is set, and SIGKILL 5 s later if the group still runs.
// Fails with the platform's text when the program does not start or its
// output cannot be read, and with "cancelled" after Stop.
AskResult<Outcome> run_process(Kind kind, const std::string& path,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, const std::string& token,
                               ostravane_bindings::FfiCancel& cancel, const AskSink& sink);

// Turns an outcome into the turn's end: success, a `failed` event on an
// answer that showed something, or an AskError. `agent` is "Claude Code"
// or "Codex".
AskResult<void> finish(const Outcome& outcome, std::string_view agent,
                       ostravane_bindings::FfiCancel& cancel, const AskSink& sink);

// Whether `id` is a UUID in its 36-character text form (either case).
bool is_session_id(std::string_view id);

// Removes the agent's stored session of a deleted conversation, in the
// background (never on the calling thread). An id that is not a UUID does
// nothing. Returns at once; nothing is reported.
void forget_session(const AskThread& thread);
// The removal itself, on the calling thread: Claude Code's session files
// under "projects" of its configuration folder, or Codex's own
// "delete --force <id>", started detached. Failures are ignored.
void remove_session(const AskThread& thread);

}  // namespace ostravane_app::LocalAgent
