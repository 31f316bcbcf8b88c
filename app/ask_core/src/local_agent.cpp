// The local agents' programs: finding them, their sign-in and its state,
// their working folder, their command lines, and removing their sessions.

#include "ostravane_app/local_agent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "ask_text.hpp"
#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app::LocalAgent {
namespace {

using nlohmann::json;
using ostravane_platform::ChildProcess;
using ostravane_platform::ProcessClock;
using ostravane_platform::ProcessSpec;

// Finds an agent's program, checks and starts its sign-in, builds the command line of a turn and
// deletes what a session left on disk. Folders, environment, shell and time limits come from
// AskServices::current(). A path from locate() is what is_signed_in(), open_sign_in() and the
// sign-in script work on. Helper programs run under one deadline and an output bound; past either
// they are killed and reaped. The login shell's answers are the state kept between calls, behind a
// mutex, until forget_located() drops them.
constexpr std::string_view kDoneMessage =
    "Done. You can close this window and go back to Ostravane.";
// Claude Code names an MCP tool by its server and its own name, so the middle part must equal the
// server key that mcp_config() writes.
constexpr std::string_view kToolPrefix = "mcp__ostravane__";
// Named to Claude Code as refused tools. Codex gets no such list: its enabled_tools setting names
// what it may use.
constexpr std::array<std::string_view, 3> kDisallowedTools = {"list_actions", "get_run",
                                                              "fork_changes"};
// arguments() turns each name into "-c features.NAME=false". The array size must match the list:
// with too few names the rest would be empty and give "features.=false".
constexpr std::array<std::string_view, 17> kCodexFeaturesOff = {
    "shell_tool",     "unified_exec",     "apps",           "plugins",
    "multi_agent",    "image_generation", "browser_use",    "browser_use_external",
    "in_app_browser", "computer_use",     "goals",          "skill_search",
    "tool_suggest",   "view_image",       "shell_snapshot", "hooks",
    "memories"};

// The login shell's answers, by program name: a path, or "none".
struct LocatedCache {
  // Guards `answers` only. It is not held while the shell runs.
  std::mutex mutex;
  // "none" is stored like a path, so a program that was not found is not asked for again on each
  // call.
  std::map<std::string, std::string, std::less<>> answers;
};

// Allocated once and not destroyed, so a detached thread from forget_session() can still use it
// while the process exits.
LocatedCache& located() {
  static auto* cache = new LocatedCache();
  return *cache;
}

// stat() follows links, so a link to a program counts. The check for a regular file keeps out
// folders, which carry execute bits too.
bool executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The decoder works lazily: the bytes are decoded by the conversion to QString, so hasError()
// means something only after it.
bool valid_utf8(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  (void)QString(decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
  return !decoder.hasError();
}

// The login shell's answer to "command -v N": a path, "none", or absent
// when the shell did not give one (not started, too much, too long).
std::optional<std::string> ask_login_shell(const AskServices& services, std::string_view name) {
  ProcessSpec spec;
  spec.path = services.login_shell();
  // A login shell reads the user's profile and so knows the PATH of their terminal. The name goes
  // in unquoted, which holds because program_name() gives plain words.
  spec.arguments = {"-lc", "command -v " + std::string(name)};
  spec.environment = services.process_environment();
  spec.input = ProcessSpec::Input::inherit;
  spec.output = ProcessSpec::Output::pipe;
  spec.error = ProcessSpec::Output::null;
  auto shell = ChildProcess::spawn(spec);
  if (!shell) return std::nullopt;
  // One deadline covers both the reading and the exit after it.
  const auto deadline = ProcessClock::now() + services.shell_limit;
  const auto output =
      shell->read_all(ChildProcess::Stream::output, kHelperOutputLimit, false, deadline);
  // The exit is awaited only when the output came in whole. On any of the three failures the shell
  // is killed, then reaped so that no zombie stays.
  if (output.overflowed || output.timed_out || !shell->wait_until(deadline)) {
    shell->kill();
    shell->wait();
    return std::nullopt;
  }
  // Unreadable output is a definite "none", which locate() caches. An absent result is not cached,
  // so the next call asks again.
  if (!valid_utf8(output.bytes)) return "none";
  const std::string_view answer = ask_text::trim(output.bytes);
  // "command -v" may also print an alias or a function name; only an absolute path can be started
  // later.
  return answer.starts_with('/') ? std::string(answer) : "none";
}

// A helper's whole output and exit status within the status limit; absent
// past its bound, its limit, or when it cannot start.
struct Finished {
  std::string output;
  int status;
};

// Used by is_signed_in(). With no standard input, a helper that asks a question reads end of file
// instead of waiting for an answer.
std::optional<Finished> run_status(const AskServices& services, Kind kind, std::string_view path) {
  ProcessSpec spec;
  spec.path = std::string(path);
  spec.arguments = status_arguments(kind);
  spec.environment = services.process_environment();
  spec.input = ProcessSpec::Input::null;
  spec.output = ProcessSpec::Output::pipe;
  spec.error = ProcessSpec::Output::null;
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::nullopt;
  const auto deadline = ProcessClock::now() + services.status_limit;
  auto output = child->read_all(ChildProcess::Stream::output, kHelperOutputLimit, false, deadline);
  // Stays empty on too much output, on a timeout and on a late exit, so all three share the
  // cleanup below.
  std::optional<int> status;
  if (!output.overflowed && !output.timed_out) status = child->wait_until(deadline);
  if (!status) {
    child->kill();
    child->wait();
    return std::nullopt;
  }
  return Finished{std::move(output.bytes), *status};
}

// Inside single quotes the shell treats nothing as special except the closing quote. Each quote
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

AskFailure platform_error(std::string_view what, int code) {
  return AskPlatformError{std::string(what) + ": " + std::strerror(code)};
}

// Writes `text` to `path` as a fresh file of mode 0700: an exclusive
// temporary beside it (never through a link), then renamed over the name,
// so that whatever stood there (a file, a link) is replaced, not followed.
AskResult<void> write_script(const std::filesystem::path& path, std::string_view text) {
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // Only a name already taken is worth another try, at most 16 in all; any other error ends the
  // loop with errno still set for the message.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = path.string() + "." + std::to_string(random()) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return std::unexpected(platform_error("The sign-in script couldn't be written", errno));
  ostravane_platform::fs::UniqueFd file(fd);
  // `code` is copied before the unlink runs, so removing the temporary can't change the error that
  // is reported.
  auto fail = [&](std::string_view what, int code) {
    ::unlink(temporary.c_str());
    return std::unexpected(platform_error(what, code));
  };
  // The cause of a failed write is not passed on; the message gives EIO for each of them.
  if (auto written = ostravane_platform::fs::write_all(fd, text); !written)
    return fail("The sign-in script couldn't be written", EIO);
  // The umask may have taken bits away from the mode given at creation.
  if (::fchmod(fd, 0700) != 0)
    return fail("The sign-in script's permissions couldn't be set", errno);
  // Both names are in one folder, so the rename replaces the old script in one step and a
  // half-written one never stands under the final name.
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return fail("The sign-in script couldn't be written", errno);
  return {};
}

// The environment with PATH extended by the usual folders and `folder`.
std::vector<std::string> with_path(std::vector<std::string> environment,
                                   const std::string& folder) {
  std::string old;
  // Takes out each PATH entry, should there be several, and keeps the value of the last one.
  std::erase_if(environment, [&](const std::string& entry) {
    if (!entry.starts_with("PATH=")) return false;
    old = entry.substr(5);
    return true;
  });
  // The old value comes first, so its programs win. PATH=/usr/bin with the folder /x becomes
  // /usr/bin:/opt/homebrew/bin:/usr/local/bin:/x.
  environment.push_back("PATH=" + old + ":/opt/homebrew/bin:/usr/local/bin:" + folder);
  return environment;
}

}  // namespace

// Also the key in the cache and the word put into the shell's command. Any kind other than
// claude_code is taken as Codex, here and in the functions below.
std::string_view program_name(Kind kind) { return kind == Kind::claude_code ? "claude" : "codex"; }

std::string_view display_name(Kind kind) {
  return kind == Kind::claude_code ? "Claude Code" : "Codex";
}

std::string_view sign_in_script_name(Kind kind) {
  return kind == Kind::claude_code ? "Sign in to Claude Code.command" : "Sign in to Codex.command";
}

// The leading space belongs to the value: sign_in_script() appends it straight to the quoted path.
std::string_view sign_in_command(Kind kind) {
  return kind == Kind::claude_code ? " auth login" : " login";
}

// Claude Code answers in JSON, which is_signed_in() parses; for Codex the exit status is the
// answer.
std::vector<std::string> status_arguments(Kind kind) {
  if (kind == Kind::claude_code) return {"auth", "status", "--json"};
  return {"login", "status"};
}

// Looks in the usual folders first, in this order, since that starts no process. A hit there is
// not cached, so it is checked anew on each call.
std::optional<std::string> locate(Kind kind) {
  const auto services = AskServices::current();
  const std::string name(program_name(kind));
  const std::filesystem::path home = services->home_folder();
  const std::filesystem::path candidates[] = {
      home / ".local/bin" / name, home / ".claude/local" / name,   "/opt/homebrew/bin/" + name,
      "/usr/local/bin/" + name,   home / ".npm-global/bin" / name, home / ".bun/bin" / name};
  for (const auto& candidate : candidates)
    if (executable_file(candidate)) return candidate.string();

  auto& cache = located();
  {
    std::lock_guard lock(cache.mutex);
    // A cached path is returned without a new look at the file; it holds until forget_located().
    if (const auto it = cache.answers.find(name); it != cache.answers.end()) {
      if (it->second == "none") return std::nullopt;
      return it->second;
    }
  }
  // Asked without the lock, as the shell may take up to shell_limit. Two threads may therefore ask
  // at the same time.
  const auto answer = ask_login_shell(*services, name);
  if (!answer) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  // The first answer stored wins, so threads that asked together return the same one. `kept`
  // refers into the map: the lock must last until the return has copied it.
  const auto& kept = cache.answers.try_emplace(name, *answer).first->second;
  if (kept == "none") return std::nullopt;
  return kept;
}

// Needed for a program installed after a "none" to be found outside the usual folders.
void forget_located() {
  auto& cache = located();
  std::lock_guard lock(cache.mutex);
  cache.answers.clear();
}

// For Codex at /opt/codex and the shell /bin/zsh the lines are: #!/bin/zsh -l, clear, '/opt/codex'
// login, echo, and an echo of the closing message.
std::string sign_in_script(Kind kind, std::string_view path, std::string_view shell) {
  std::string script = "#!" + std::string(shell) + " -l\nclear\n";
  script += shell_quoted(path) + std::string(sign_in_command(kind));
  script += "\necho\necho \"" + ostravane_platform::localized(kDoneMessage) + "\"";
  return script;
}

// Success means that the script was written and handed to the terminal, not that the user has
// signed in; is_signed_in() tells that later.
AskResult<void> open_sign_in(Kind kind, std::string_view path) {
  const auto services = AskServices::current();
  auto folder = services->private_folder();
  if (!folder) {
    return std::unexpected(
        AskPlatformError{"The sign-in script couldn't be written: " + folder.error().to_string()});
  }
  const auto script = *folder / std::string(sign_in_script_name(kind));
  if (auto written =
          write_script(script, sign_in_script(kind, path, services->login_shell().string()));
      !written) {
    return written;
  }
  services->desktop().open_in_terminal(script);
  return {};
}

// Three answers: true, false, and absent when the state can't be told, as when the helper did not
// start or ran too long.
std::optional<bool> is_signed_in(Kind kind, std::string_view path) {
  const auto services = AskServices::current();
  const auto finished = run_status(*services, kind, path);
  if (!finished) return std::nullopt;
  if (kind == Kind::codex) return finished->status == 0;
  // Parsing without exceptions gives a discarded value on bad text, which is not an object and so
  // falls through to the exit status.
  const json value = json::parse(finished->output, nullptr, false);
  if (value.is_object()) {
    const auto logged_in = value.find("loggedIn");
    if (logged_in != value.end() && logged_in->is_boolean()) return logged_in->get<bool>();
  }
  // A clean exit without a readable "loggedIn" proves nothing either way, while a failing one
  // counts as signed out.
  if (finished->status == 0) return std::nullopt;
  return false;
}

// Also the base that remove_session() uses for a relative CLAUDE_CONFIG_DIR, so both must go on
// naming the same folder.
std::filesystem::path work_folder() {
  const auto services = AskServices::current();
  std::string identifier = ostravane_platform::BundleInfo::identifier();
  // The identifier becomes a single path component, so anything but a plain file name is replaced
  // by a fixed one.
  if (identifier.empty() || !ostravane_platform::is_plain_file_name(identifier))
    identifier = "Ostravane";
  const auto folder = services->xdg_data_folder() / identifier / "Ask";
  (void)ostravane_platform::fs::create_private_dirs(folder);
  // Returned even when it could not be created; the caller gets no sign of that here.
  return folder;
}

// Writes a TOML basic string, the form in which Codex reads its "-c" values. Quotes, backslashes
// and control characters are escaped; bytes from 0x80 up pass unchanged, so UTF-8 text survives.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast, bytes from 0x80 up could be negative and pass
    // for control characters.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string mcp_config(const QUrl& url) {
  // The header holds the variable's name, not the token. Claude Code fills it in from the
  // environment, so the token never shows among the process's arguments.
  const json config = {{"mcpServers",
                        {{"ostravane",
                          {{"type", "http"},
                           {"url", url.toString(QUrl::FullyEncoded).toStdString()},
                           {"headers", {{"Authorization", "Bearer ${OSTRAVANE_ASK_TOKEN}"}}}}}}}};
  try {
    // dump() throws on text that is not UTF-8; the configuration is then empty.
    return config.dump();
  } catch (const json::exception&) {
    return {};
  }
}

// `name` is used only for a new Claude Code session. Codex chooses its own session id, so
// `session` reaches its command line only with `resume`.
std::vector<std::string> arguments(Kind kind, std::string_view system, std::string_view session,
                                   bool resume, std::string_view name, std::string_view prompt,
                                   const QUrl& mcp_url) {
  std::vector<std::string> list;
  if (kind == Kind::claude_code) {
    // Tools a and b become "mcp__ostravane__a,mcp__ostravane__b".
    auto joined = [](const auto& tools) {
      std::string out;
      for (const auto& tool : tools) {
        if (!out.empty()) out += ',';
        out += kToolPrefix;
        out += tool;
      }
      return out;
    };
    // stream-json with partial messages produces the "stream_event" lines that LineParser reads.
    // "dontAsk" refuses what is not allowed instead of asking, since the agent has no input on
    // which to get an answer.
    list = {"-p",
            "--output-format",
            "stream-json",
            "--verbose",
            "--include-partial-messages",
            "--setting-sources",
            "",
            "--strict-mcp-config",
            "--disable-slash-commands",
            "--mcp-config",
            mcp_config(mcp_url),
            "--tools",
            "",
            "--allowedTools",
            joined(AskMCP::read_tools),
            "--disallowedTools",
            joined(kDisallowedTools),
            "--permission-mode",
            "dontAsk",
            "--system-prompt",
            std::string(system)};
    // --resume names an existing session, while --session-id gives a new one the id chosen by the
    // caller.
    if (resume) {
      list.insert(list.end(), {"--resume", std::string(session)});
    } else {
      list.insert(list.end(), {"--session-id", std::string(session), "--name", std::string(name)});
    }
    // "--" ends the options, so a prompt that begins with a dash is still read as text.
    list.insert(list.end(), {"--", std::string(prompt)});
    return list;
  }
  // Codex lists the tools under their server, so they go in without the prefix, as the quoted
  // elements of a TOML array.
  std::string tools;
  for (const auto& tool : AskMCP::read_tools) {
    if (!tools.empty()) tools += ',';
    tools += LocalAgent::quoted(tool);
  }
  list = {"exec"};
  // A subcommand of "exec", so it has to come before the options.
  if (resume) list.push_back("resume");
  const std::string url = mcp_url.toString(QUrl::FullyEncoded).toStdString();
  // The settings made here take the place of the user's configuration. The token is again passed
  // by the name of its variable, and "approve" lets the listed tools run without a question.
  list.insert(list.end(), {"--json",
                           "--skip-git-repo-check",
                           "--ignore-user-config",
                           "--ignore-rules",
                           "-c",
                           "sandbox_mode=\"read-only\"",
                           "-c",
                           "project_doc_max_bytes=0",
                           "-c",
                           "web_search=\"disabled\"",
                           "-c",
                           "skills.include_instructions=false",
                           "-c",
                           "include_apps_instructions=false",
                           "-c",
                           "developer_instructions=" + LocalAgent::quoted(system),
                           "-c",
                           "mcp_servers.ostravane.url=" + LocalAgent::quoted(url),
                           "-c",
                           "mcp_servers.ostravane.bearer_token_env_var=" +
                               LocalAgent::quoted("OSTRAVANE_ASK_TOKEN"),
                           "-c",
                           "mcp_servers.ostravane.enabled_tools=[" + tools + "]",
                           "-c",
                           "mcp_servers.ostravane.default_tools_approval_mode=\"approve\""});
  for (const auto feature : kCodexFeaturesOff) {
    list.push_back("-c");
    list.push_back("features." + std::string(feature) + "=false");
  }
  list.push_back("--");
  // The order matters: "resume" takes the first plain argument as the session and the second as
  // the prompt.
  if (resume) list.emplace_back(session);
  list.emplace_back(prompt);
  return list;
}

// Accepts 8-4-4-4-12 hex digits in either case. Neither a slash nor a dot can pass, which
// remove_session() needs before it builds paths from the id.
bool is_session_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

void forget_session(const AskThread& thread) {
  if (!is_session_id(thread.id)) return;
  // The thread works on its own copy, as the caller's object may be gone by then. Nobody waits for
  // it or learns how it ended.
  std::thread([copy = thread] { remove_session(copy); }).detach();
}

// Works in the calling thread and may block on files or on the login shell. Failures are not
// reported, and an unknown source does nothing.
void remove_session(const AskThread& thread) {
  // The id goes into the names deleted: nothing but a UUID ever does.
  if (!is_session_id(thread.id)) return;
  const auto services = AskServices::current();
  if (thread.source == "claude-code") {
    std::filesystem::path config;
    // A variable that is set but empty counts as unset.
    if (auto value = services->variable("CLAUDE_CONFIG_DIR"); value && !value->empty()) {
      config = *value;
      // The agent runs in its working folder and reads a relative value
      // there.
      if (config.is_relative()) config = work_folder() / config;
    } else {
      config = services->home_folder() / ".claude";
    }
    std::error_code ec;
    std::filesystem::directory_iterator entries(config / "projects", ec);
    if (ec) return;
    // The id does not tell which project folder holds the session, so each is tried for both
    // ID.jsonl and a folder named ID.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
      const auto project = entries->path();
      // Links are removed, never followed.
      std::filesystem::remove(project / (thread.id + ".jsonl"), ec);
      std::filesystem::remove_all(project / thread.id, ec);
      // A removal that failed in one project is let go, and the loop moves on to the next.
      ec.clear();
    }
  } else if (thread.source == "codex") {
    // Codex removes its own sessions by a command; when the program can't be found, the session
    // stays.
    const auto codex = locate(Kind::codex);
    if (!codex) return;
    ProcessSpec spec;
    spec.path = *codex;
    spec.arguments = {"delete", "--force", thread.id};
    // The program's own folder is added to PATH, so that an interpreter installed beside it can be
    // found.
    spec.environment = with_path(services->process_environment(), spec.path.parent_path().string());
    spec.input = ProcessSpec::Input::null;
    spec.output = ProcessSpec::Output::null;
    spec.error = ProcessSpec::Output::null;
    (void)ChildProcess::spawn_detached(spec);
  }
}

}  // namespace ostravane_app::LocalAgent
