// One agent process for one turn, and the Claude Code and Codex turns over
// it. Three activities run during a process: the output pump (the turn's
// worker), the standard-error reader (a thread of its own) and the stop
// watcher (a 200 ms timer on the main scheduler).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::LocalAgent {
namespace run_detail {

using ostravane_platform::ChildProcess;

// Runs an agent for one turn: its output goes through a LineSplitter and a LineParser, and the
// events reach the sink on the main thread while the agent still works. run_process() gathers
// status, session, failure and error text in an Outcome, which finish() turns into success, an
// event or an error. run_agent() joins the two and starts a resumed session afresh when it came to
// nothing. Watch is shared with the main thread's timer under its mutex. The worker waits for the
// main thread at each event, so a run must not be started there.
const ostravane_platform::Log& run_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "LocalAgent");
  return log;
}

// finish() fills this with the agent's name and the status as a 64-bit integer, which %lld needs.
constexpr const char* kStoppedStatus = "%@ stopped (status %lld).";

// What the watcher and the worker share. The worker marks the process
// collected under the lock before it reaps it, so a signal never reaches a
// process group id that could be someone else's.
struct Watch {
  std::mutex mu;
  // Used as a process id by waitid() and, negated, as a group id by kill(), so the agent must lead
  // its own group.
  pid_t group = -1;
  bool ended = false;  // the run is over: the watcher stops, cancel is not read
  bool collected = false;
  // SIGTERM has been sent; from then on the ticks only wait for the grace to pass.
  bool terminated = false;
  // Time by the scheduler's clock, the same one that tick() compares it with.
  std::chrono::milliseconds term_at{0};
  // Borrowed from the caller of run_process(). Each return after the watcher's setup is preceded
  // by `ended`, so no tick reads it later.
  ostravane_bindings::FfiCancel* cancel = nullptr;
  ostravane_kit::Timer timer;

  // Whether the process has exited (not reaped: its id stays ours).
  bool exited_locked() const {
    if (collected) return true;
    // Zeroed because WNOHANG leaves si_pid at 0 while the process still runs. WNOWAIT looks at an
    // exit without reaping it.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return true;
    return info.si_pid != 0;
  }
  // Whether any process of the group is left.
  bool group_alive_locked() const { return ::kill(-group, 0) == 0; }

  // One tick, on the main thread.
  void tick(ostravane_kit::Scheduler& scheduler) {
    std::lock_guard lock(mu);
    if (ended) {
      timer.cancel();
      return;
    }
    if (!terminated) {
      if (exited_locked()) {
        timer.cancel();
        return;
      }
      // Sent once. The next ticks take the other path, so the agent has the whole grace to end by
      // itself.
      if (cancel->isCancelled()) {
        terminated = true;
        term_at = scheduler.now();
        ::kill(-group, SIGTERM);
      }
      return;
    }
    // After the grace the group is killed even when the agent itself has exited, as its children
    // may have ignored SIGTERM.
    if (scheduler.now() - term_at >= kKillGrace) {
      if (!collected || group_alive_locked()) ::kill(-group, SIGKILL);
      timer.cancel();
    }
  }
};

std::string trim_blank(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Decoding replaces invalid bytes, so encoding the result again gives the same bytes only when
// they were valid.
bool error_bytes_are_utf8(std::string_view bytes) {
  const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return decoded.toUtf8() == QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The last `count` user-perceived characters of `text`.
std::string last_characters(const std::string& text, int count) {
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  finder.toEnd();
  // Steps back one grapheme at a time, so an accent or a joined emoji is not split. With count 2,
  // "abcd" gives "cd"; when the start is reached, the whole text is returned.
  for (int i = 0; i < count; ++i) {
    if (finder.toPreviousBoundary() <= 0) return text;
  }
  return s.mid(finder.position()).toStdString();
}

// Replaces existing entries in place and adds those that are missing, so no older PATH or token is
// left beside the new one.
std::vector<std::string> agent_environment(const AskServices& services, const std::string& path,
                                           const std::string& token) {
  std::vector<std::string> env = services.process_environment();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string value =
      services.variable("PATH").value_or("") + ":/opt/homebrew/bin:/usr/local/bin:" + folder;
  bool path_set = false, token_set = false;
  for (auto& entry : env) {
    if (entry.starts_with("PATH=")) {
      entry = "PATH=" + value;
      path_set = true;
    } else if (entry.starts_with("OSTRAVANE_ASK_TOKEN=")) {
      // The same variable name stands in mcp_config() and in Codex's bearer_token_env_var; all
      // three must agree.
      entry = "OSTRAVANE_ASK_TOKEN=" + token;
      token_set = true;
    }
  }
  if (!path_set) env.push_back("PATH=" + value);
  if (!token_set) env.push_back("OSTRAVANE_ASK_TOKEN=" + token);
  return env;
}

// Stops the group and reaps the process: SIGTERM, then SIGKILL once the
// grace has passed.
void stop_and_reap(ChildProcess& child) {
  // Called after end_watch(), so the watcher sends no signals of its own meanwhile.
  child.terminate();
  if (!child.wait_until(ostravane_platform::ProcessClock::now() + kKillGrace)) {
    child.kill();
    child.wait();
  }
}

}  // namespace run_detail

using namespace run_detail;

// Drops leading continuation bytes (10xxxxxx), left when the cut fell inside a character. If E2 82
// AC was cut after its first byte, 82 AC go too.
std::string_view from_whole_character(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && i < 4 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  return bytes.substr(i);
}

// An error is returned only when the agent did not start, its output could not be read, or the
// turn was stopped. A failure reported by the agent itself comes back inside the Outcome.
AskResult<Outcome> run_process(Kind kind, const std::string& path,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, const std::string& token,
                               ostravane_bindings::FfiCancel& cancel, const AskSink& sink) {
  const auto services = AskServices::current();
  ostravane_platform::ProcessSpec spec;
  spec.path = path;
  spec.arguments = arguments;
  spec.environment = agent_environment(*services, path, token);
  spec.working_directory = folder;
  spec.input = ostravane_platform::ProcessSpec::Input::null;
  spec.output = ostravane_platform::ProcessSpec::Output::pipe;
  spec.error = ostravane_platform::ProcessSpec::Output::pipe;
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) return std::unexpected(AskFailure(AskPlatformError{spawned.error().text}));
  // Shared with the reader thread, which is detached and may outlive this call after Stop.
  auto child = std::make_shared<ChildProcess>(std::move(*spawned));

  // The standard-error reader: the last 64 KiB, drained while the agent runs.
  auto error_tail = std::make_shared<std::promise<std::string>>();
  // Standard error needs a reader of its own: once its pipe was full, the agent would block on
  // writing while the pump waited for output.
  auto error_bytes = error_tail->get_future();
  std::thread([child, error_tail] {
    auto out = child->read_all(ChildProcess::Stream::error, kErrorTailLimit, true);
    error_tail->set_value(std::move(out.bytes));
  }).detach();

  // The stop watcher, set up on the main thread.
  auto watch = std::make_shared<Watch>();
  watch->group = child->pid();
  watch->cancel = &cancel;
  ostravane_platform::MainExecutor::main()->post([watch, services] {
    auto& s = services->main_scheduler();
    std::lock_guard lock(watch->mu);
    // The post may come to run after the run is over; then no timer is made and `cancel` is not
    // touched.
    if (watch->ended) return;
    // The scheduler runs the tick, so it outlives every call of it.
    watch->timer = s.every(kStopPoll, [watch, &s] { watch->tick(s); });
  });
  // With false the watch ends at once. With true only `collected` is set, and `ended` follows
  // after the reaping.
  const auto end_watch = [&watch](bool collected) {
    std::lock_guard lock(watch->mu);
    watch->ended = !collected || watch->ended;
    watch->collected = collected;
  };

  LineParser parser(kind);
  Outcome outcome;
  LineSplitter lines(kOutputLineLimit);
  const auto on_line = [&](std::string_view line) {
    for (AskEvent& event : parser.parse(line)) {
      // A failure is held back rather than shown, so that run_agent() can still start afresh
      // unseen. With several, the last one counts.
      if (const auto* f = std::get_if<AskEvent::Failed>(&event.value)) {
        outcome.failure = f->text;
        continue;
      }
      // Returns once the main thread is done with the event, so events keep their order and a slow
      // sink slows the reading.
      AskEngine::deliver_on_main(event, sink);
      outcome.shown = true;
    }
  };

  // The pump: reads until the end of output, or, after Stop, until the
  // agent has exited (a child of it may hold the output open).
  const int out_fd = child->descriptor(ChildProcess::Stream::output);
  // Becomes readable when the process exits. If it is negative, the loop wakes at intervals
  // instead.
  const int pid_fd = child->process_descriptor();
  bool exited = false;
  std::optional<std::string> read_error;
  char buffer[65536];
  for (;;) {
    // Once the exit is known the descriptor is replaced by -1, which poll() ignores. Otherwise it
    // would stay ready and the loop would spin.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {exited ? -1 : pid_fd, POLLIN, 0}};
    // While the exit can still wake the loop there is no timeout: after Stop the watcher's signal
    // leads to that exit. Later, the loop wakes every kStopPoll to look at `cancel`.
    const int n = ::poll(fds, 2, exited || pid_fd < 0 ? static_cast<int>(kStopPoll.count()) : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = std::strerror(errno);
      break;
    }
    if (fds[1].revents != 0) exited = true;
    if ((exited || pid_fd < 0) && cancel.isCancelled() && !child->running()) break;
    // Only the exit or the timeout woke the loop, and a read could block. A closed pipe sets
    // revents too and then reads 0 bytes.
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(out_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read_error = std::strerror(errno);
      break;
    }
    if (got == 0) break;
    const std::size_t skipped = lines.skipped;
    lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)), on_line);
    if (lines.skipped != skipped)
      run_log().info("a line of a local agent's output is longer than 8 MiB: skipped");
  }
  if (read_error) {
    // The watcher ends first, so that only stop_and_reap() signals the group from here on.
    end_watch(false);
    stop_and_reap(*child);
    return std::unexpected(AskFailure(AskPlatformError{*read_error}));
  }
  // Handles a last line that came without a line end.
  lines.finish(on_line);

  // The end: the process's exit (after Stop the watcher's SIGKILL comes
  // if it ignores SIGTERM).
  {
    // Waits without reaping, so the process id stays taken and the group can still be signalled
    // below.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
  }
  // Stop wins even over an agent that ended normally: the turn counts as cancelled.
  if (cancel.isCancelled()) {
    // What the group left running goes too, before the reaping frees its id.
    ::kill(-child->pid(), SIGKILL);
    // Before the wait, because after it the id is free and the watcher must not signal it.
    end_watch(false);
    child->wait();
    return std::unexpected(AskFailure(AskError{AskEngine::kCancelledText}));
  }
  end_watch(true);
  child->wait();
  {
    std::lock_guard lock(watch->mu);
    watch->ended = true;
  }
  outcome.status = child->termination_status();
  outcome.session = parser.session;
  // A child of the agent may still hold standard error open: Stop ends
  // this wait too.
  while (error_bytes.wait_for(kStopPoll) != std::future_status::ready) {
    if (cancel.isCancelled()) {
      ::kill(-child->pid(), SIGKILL);
      return std::unexpected(AskFailure(AskError{AskEngine::kCancelledText}));
    }
  }
  const std::string tail = error_bytes.get();
  // Only a tail of full length can have been cut inside a character; a shorter one is the whole
  // text and stays as it is.
  const std::string_view whole = tail.size() >= kErrorTailLimit ? from_whole_character(tail) : tail;
  // Text that is not UTF-8 is dropped, and finish() then falls back to the message with the
  // status.
  outcome.stderr_text = error_bytes_are_utf8(whole) ? trim_blank(whole) : std::string();
  return outcome;
}

// A failure after something was shown goes to the sink as an event and the turn still succeeds, so
// its thread is kept. With nothing shown it becomes the returned error.
AskResult<void> finish(const Outcome& outcome, std::string_view agent,
                       ostravane_bindings::FfiCancel& cancel, const AskSink& sink) {
  (void)cancel;
  if (outcome.failure) {
    if (outcome.shown) {
      AskEngine::deliver_on_main(AskEvent::failed(*outcome.failure), sink);
      return {};
    }
    return std::unexpected(AskFailure(AskError{*outcome.failure}));
  }
  // Once something was shown, a non-zero status alone is not reported.
  if (outcome.status == 0 || outcome.shown) return {};
  if (!outcome.stderr_text.empty())
    return std::unexpected(AskFailure(AskError{last_characters(outcome.stderr_text, 400)}));
  // For example "Codex stopped (status 2)."
  return std::unexpected(AskFailure(AskError{ostravane_platform::localized(
      kStoppedStatus, {agent, static_cast<std::int64_t>(outcome.status)})}));
}

}  // namespace ostravane_app::LocalAgent

namespace ostravane_app::AskEngine {
namespace agent_run_detail {

using LocalAgent::Kind;

// Tells whether a run came to anything: an event shown, a clean end without a failure, or a
// session reported. A resume that exits with status 1 and none of these gives false.
bool counts(const LocalAgent::Outcome& o) {
  return o.shown || (o.status == 0 && !o.failure) || o.session.has_value();
}

AskResult<AskThread> run_agent(Kind kind, const std::string& path,
                               const std::filesystem::path& folder, bool resume,
                               const std::string& session, const std::string& name,
                               const std::string& prompt, const std::string& system,
                               const AskAccess& access, const std::vector<AskTurnMessage>& messages,
                               const std::string& scope_id, ostravane_bindings::FfiCancel& cancel,
                               const AskSink& sink) {
  // The id to record when the agent reports none.
  std::string started_with = session;
  auto outcome = LocalAgent::run_process(
      kind, path,
      LocalAgent::arguments(kind, system, session, resume, name, prompt, access.mcp_url), folder,
      access.token, cancel, sink);
  if (!outcome) return std::unexpected(outcome.error());
  // Only a resumed run gets a second try, and only when it showed nothing, so the user never sees
  // an answer twice.
  if (resume && !counts(*outcome)) {
    // Claude Code is given a new id, as the old one could not be resumed. Codex makes its own, so
    // nothing is passed.
    started_with = kind == Kind::claude_code
                       ? QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()
                       : std::string();
    // A fresh session remembers nothing, so its prompt is built from all the messages instead of
    // the last one alone.
    outcome = LocalAgent::run_process(kind, path,
                                      LocalAgent::arguments(kind, system, started_with, false, name,
                                                            agent_prompt(messages), access.mcp_url),
                                      folder, access.token, cancel, sink);
    if (!outcome) return std::unexpected(outcome.error());
  }
  // Judges the last run only: the failure of a resume that was replaced is not reported.
  auto finished = LocalAgent::finish(*outcome, LocalAgent::display_name(kind), cancel, sink);
  if (!finished) return std::unexpected(finished.error());
  AskThread thread;
  thread.source = kind == Kind::claude_code ? "claude-code" : "codex";
  // The agent's own id wins. For a new Codex session it is the only one that can be resumed later.
  thread.id = outcome->session.value_or(started_with);
  thread.folder = folder.string();
  // The messages sent plus the answer: three messages give 4.
  thread.messages = static_cast<std::int64_t>(messages.size()) + 1;
  thread.scope = scope_id;
  return thread;
}

}  // namespace agent_run_detail

using namespace agent_run_detail;

// `session` names an old session with `resume` and a new one without. It should be a UUID in both
// cases, since forget_session() ignores any other id.
AskResult<AskThread> run_claude_code(const std::string& path, const std::filesystem::path& folder,
                                     bool resume, const std::string& session,
                                     const std::string& name, const std::string& prompt,
                                     const std::string& system, const AskAccess& access,
                                     const std::vector<AskTurnMessage>& messages,
                                     const std::string& scope_id,
                                     ostravane_bindings::FfiCancel& cancel, const AskSink& sink) {
  return run_agent(Kind::claude_code, path, folder, resume, session, name, prompt, system, access,
                   messages, scope_id, cancel, sink);
}

// Without `resume`, `session` is only the id recorded if Codex reports none, and `name` is not
// used on its command line.
AskResult<AskThread> run_codex(const std::string& path, const std::filesystem::path& folder,
                               bool resume, const std::string& session, const std::string& name,
                               const std::string& prompt, const std::string& system,
                               const AskAccess& access, const std::vector<AskTurnMessage>& messages,
                               const std::string& scope_id, ostravane_bindings::FfiCancel& cancel,
                               const AskSink& sink) {
  return run_agent(Kind::codex, path, folder, resume, session, name, prompt, system, access,
                   messages, scope_id, cancel, sink);
}

}  // namespace ostravane_app::AskEngine
