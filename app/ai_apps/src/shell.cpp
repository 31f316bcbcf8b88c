#include "ostravane_app/shell.hpp"

#include <poll.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cstdlib>

#include "ostravane_app/ask_worker.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::Shell {
namespace {

using ostravane_platform::ChildProcess;
using ostravane_platform::ProcessClock;
using ostravane_platform::ProcessSpec;

std::string first_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < 3; ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// The last `count` user-perceived characters (grapheme clusters) of `text`.
std::string last_characters(std::string_view text, std::size_t count) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  finder.toEnd();
  std::size_t seen = 0;
  qsizetype start = s.size();
  while (seen < count) {
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous < 0) break;
    start = previous;
    if (previous == 0) {
      ++seen;
      break;
    }
    ++seen;
  }
  if (seen < count) return std::string(text);
  return s.mid(start).toStdString();
}

// Bytes begun at a whole UTF-8 character (the kept end of a long output may
// start inside one).
std::string_view from_whole_character(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && i < 3 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  return bytes.substr(i);
}

std::string decoded(std::string_view bytes, bool cut) {
  if (cut) bytes = from_whole_character(bytes);
  if (!ostravane_kit::is_utf8(bytes)) return {};
  return trimmed(bytes);
}

// Terminates the child's group; once the shell has ended, or 2 s later at
// the most, kills what is left of the group. The shell is collected last,
// so that its group's id cannot be taken by another process before the
// kill.
void end_group(ChildProcess& child) {
  child.terminate();
  if (const int fd = child.process_descriptor(); fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const auto grace = static_cast<int>(kKillGrace.count());
    while (::poll(&p, 1, grace) < 0 && errno == EINTR) {
    }
  }
  child.kill();
  child.wait();
}

std::vector<std::string> with_command(std::string_view command,
                                      const std::vector<std::string>& words) {
  std::vector<std::string> arguments{"-lc", std::string(command)};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return arguments;
}

bool replaced_shell(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name == "fish" || name == "csh" || name == "tcsh";
}

}  // namespace

Failure::Failure(const std::vector<std::string>& words, std::string_view output)
    : command(first_words(words)), output(last_characters(output, kFailureOutputLength)) {
  text_ = description();
}

Failure Failure::not_started(const std::vector<std::string>& words,
                             const ostravane_platform::SpawnError& error) {
  Failure failure;
  failure.command = first_words(words);
  failure.output = error.text;
  failure.started = false;
  failure.text_ = failure.description();
  return failure;
}

std::string Failure::description() const {
  if (!started) return output;
  const std::string details = output.empty() ? ostravane_platform::localized("no details") : output;
  return ostravane_platform::localized("%@ didn't finish: %@", {command, details});
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::filesystem::path program() {
  std::filesystem::path shell;
  if (const char* value = std::getenv("SHELL"))
    shell = value;  // unchanged, even when empty
  else
    shell = ostravane_platform::login_shell();
  if (replaced_shell(shell)) return "/bin/sh";
  return shell;
}

ProcessSpec process(std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.path = program();
  spec.arguments = std::move(arguments);
  return spec;
}

std::expected<std::string, Failure> run_now(const std::vector<std::string>& words,
                                            std::chrono::milliseconds limit) {
  ProcessSpec spec = process(with_command(kRunCommand, words));
  spec.input = ProcessSpec::Input::null;
  spec.output = ProcessSpec::Output::pipe;
  spec.error = ProcessSpec::Output::output;
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(Failure::not_started(words, child.error()));
  const auto deadline = ProcessClock::now() + limit;
  const auto read =
      child->read_all(ChildProcess::Stream::output, kRunOutputLimit, /*keep_tail=*/true, deadline);
  std::optional<int> status;
  if (!read.timed_out) status = child->wait_until(deadline);
  if (!status) {
    end_group(*child);
    return std::unexpected(Failure(words, decoded(read.bytes, read.overflowed)));
  }
  std::string output = decoded(read.bytes, read.overflowed);
  if (*status != 0) return std::unexpected(Failure(words, output));
  return output;
}

boost::asio::awaitable<std::string> run(std::vector<std::string> words,
                                        std::chrono::milliseconds limit) {
  // The awaitable is made first: g++ 12 destroys temporaries of a co_await
  // expression twice.
  auto job = off_main([words = std::move(words), limit] { return run_now(words, limit); });
  std::expected<std::string, Failure> result = co_await std::move(job);
  if (!result) throw Failure(result.error());
  co_return std::move(*result);
}

void launch(const std::vector<std::string>& words) {
  ProcessSpec spec = process(with_command(kRunCommand, words));
  spec.input = ProcessSpec::Input::null;
  spec.output = ProcessSpec::Output::null;
  spec.error = ProcessSpec::Output::null;
  (void)ChildProcess::spawn_detached(spec);
}

std::optional<std::string> which(const std::string& name, std::chrono::milliseconds limit) {
  ProcessSpec spec = process(with_command(kWhichCommand, {name}));
  spec.input = ProcessSpec::Input::null;
  spec.output = ProcessSpec::Output::pipe;
  spec.error = ProcessSpec::Output::null;
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::nullopt;
  const auto deadline = ProcessClock::now() + limit;
  const auto read =
      child->read_all(ChildProcess::Stream::output, kWhichOutputLimit, false, deadline);
  std::optional<int> status;
  if (!read.timed_out && !read.overflowed) status = child->wait_until(deadline);
  if (!status) {
    end_group(*child);
    return std::nullopt;
  }
  if (*status != 0) return std::nullopt;
  std::string answer = decoded(read.bytes, false);
  if (answer.empty() || answer.front() != '/') return std::nullopt;
  return answer;
}

}  // namespace ostravane_app::Shell
