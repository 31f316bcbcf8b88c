// Plays Claude Code or Codex, by the name it was started under. It appends
// its argument vector, working folder and environment to the record file
// of its scenario, then answers the command as the scenario says.
//
// The scenario is the JSON file named by OSTRAVANE_FAKE_AGENT:
//   {"record": "/path/to/record.jsonl",
//    "claude": {"auth status --json": {"stdout": "...", "stderr": "...",
//                                      "status": 0, "hang": false}},
//    "codex": {"login status": {...}, "delete": {...}}}
// A command is looked up by its arguments joined with spaces, else by its
// first argument. "hang" makes it wait for a signal instead of exiting. A
// command the scenario lacks exits 64.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

void append_record(const std::string& path, const nlohmann::json& entry) {
  const std::string line = entry.dump() + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write, so that records of programs running at once stay whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void write_out(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Where standard input, output and error lead ("/dev/null", "pipe:[…]").
nlohmann::json streams() {
  nlohmann::json out = nlohmann::json::array();
  for (int fd = 0; fd < 3; ++fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out.push_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string());
  }
  return out;
}

// ---- mcp: the tools at the MCP URL of our own arguments ----------------------

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const std::string name = "mcp-session-id:";
  if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
    std::string value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    *static_cast<std::string*>(out) = value;
  }
  return size * count;
}

// One JSON-RPC request; its reply (a JSON body or the last event of a
// stream that answers `id`).
nlohmann::json rpc(const std::string& url, const std::string& token, std::string& session,
                   const std::string& method, int id) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};
  const std::string body =
      nlohmann::json{
          {"jsonrpc", "2.0"},
          {"id", id},
          {"method", method},
          {"params", method == "initialize"
                         ? nlohmann::json{{"protocolVersion", "2025-06-18"},
                                          {"capabilities", nlohmann::json::object()},
                                          {"clientInfo", {{"name", "fake"}, {"version", "1"}}}}
                         : nlohmann::json::object()}}
          .dump();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
  if (!session.empty())
    headers = curl_slist_append(headers, ("mcp-session-id: " + session).c_str());
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &session);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_object()) return parsed;
  nlohmann::json found;
  std::size_t at = 0;
  while ((at = reply.find("data: ", at)) != std::string::npos) {
    const auto end = reply.find('\n', at);
    auto event = nlohmann::json::parse(reply.substr(at + 6, end - at - 6), nullptr, false);
    if (event.is_object() && event.value("id", nlohmann::json()) == id) found = event;
    at = end == std::string::npos ? reply.size() : end;
  }
  return found;
}

// The MCP URL of Claude Code's configuration or of Codex's
// mcp_servers.ostravane.url=, from our arguments.
std::string mcp_url(int argc, char** argv) {
  const std::string codex = "mcp_servers.ostravane.url=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with(codex)) {
      auto v = nlohmann::json::parse(a.substr(codex.size()), nullptr, false);
      if (v.is_string()) return v.get<std::string>();
    }
    auto config = nlohmann::json::parse(a, nullptr, false);
    if (config.is_object() && config.contains("mcpServers"))
      return config["mcpServers"]["ostravane"].value("url", std::string());
  }
  return {};
}

// The tool names, comma-separated, as the agent's answer.
std::string mcp_answer(const std::string& program, int argc, char** argv) {
  const char* token = std::getenv("OSTRAVANE_ASK_TOKEN");
  std::string session;
  const std::string url = mcp_url(argc, argv);
  rpc(url, token ? token : "", session, "initialize", 1);
  const auto listed = rpc(url, token ? token : "", session, "tools/list", 2);
  std::string names;
  if (listed.contains("result"))
    for (const auto& tool : listed["result"].value("tools", nlohmann::json::array()))
      names += (names.empty() ? "" : ",") + tool.value("name", std::string());
  if (program == "codex")
    return nlohmann::json{{"type", "item.completed"},
                          {"item", {{"type", "agent_message"}, {"text", names}}}}
               .dump() +
           "\n";
  return nlohmann::json{
             {"type", "assistant"},
             {"message",
              {{"content", nlohmann::json::array({{{"type", "text"}, {"text", names}}})}}}}
             .dump() +
         "\n";
}

volatile sig_atomic_t terminated = 0;
void on_term(int) { terminated = 1; }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One agent run as the reply says:
//   "stdout" text or "stdout_file" (a fixture's lines), with "crlf" ends;
//   "big_line": a line of that many bytes first;
//   "stderr_fill": that many bytes of "x" on standard error, then "stderr"
//   (or "stderr_hex", bytes in hex);
//   "report_stdin": records whether standard input is at its end at once;
//   "grandchild": starts a child that holds standard output open and
//   waits (its pid is recorded);
//   "wait_for_term": blocks until SIGTERM, then prints "after_term";
//   "ignore_term": ignores SIGTERM and blocks (only SIGKILL ends it);
//   "mcp": lists the tools at the MCP URL of its arguments, with the token
//   of OSTRAVANE_ASK_TOKEN, and answers with their names;
//   "status": the exit status.
int play_run(const nlohmann::json& reply, const std::string& record, const std::string& program,
             int argc, char** argv) {
  if (reply.value("mcp", false)) write_out(1, mcp_answer(program, argc, argv));
  if (reply.value("report_stdin", false)) {
    pollfd p{0, POLLIN, 0};
    char byte;
    const bool at_end = ::poll(&p, 1, 0) == 1 && ::read(0, &byte, 1) == 0;
    if (!record.empty()) append_record(record, {{"stdin_at_end", at_end}});
  }
  if (reply.value("ignore_term", false)) ::signal(SIGTERM, SIG_IGN);
  if (reply.value("wait_for_term", false)) ::signal(SIGTERM, on_term);
  if (reply.value("grandchild", false)) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGTERM, SIG_DFL);
      for (;;) ::pause();
    }
    if (!record.empty()) append_record(record, {{"grandchild", child}});
  }
  if (const std::size_t big = reply.value("big_line", std::size_t{0}); big > 0)
    write_out(1, std::string(big, 'x') + "\n");
  std::string out = reply.value("stdout", std::string());
  if (reply.contains("stdout_file")) out = file_text(reply["stdout_file"].get<std::string>());
  if (reply.value("crlf", false)) {
    std::string with_cr;
    for (char c : out) {
      if (c == '\n') with_cr += '\r';
      with_cr += c;
    }
    out = std::move(with_cr);
  }
  write_out(1, out);
  if (std::size_t fill = reply.value("stderr_fill", std::size_t{0}); fill > 0) {
    const std::string chunk(1 << 20, 'x');
    while (fill > 0) {
      const std::size_t n = fill < chunk.size() ? fill : chunk.size();
      write_out(2, chunk.substr(0, n));
      fill -= n;
    }
  }
  std::string err = reply.value("stderr", std::string());
  if (reply.contains("stderr_hex")) {
    const std::string hex = reply["stderr_hex"].get<std::string>();
    err.clear();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      err += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  write_out(2, err);
  if (reply.value("ignore_term", false)) {
    for (;;) ::pause();
  }
  if (reply.value("wait_for_term", false)) {
    // SIGTERM held back between the look at the flag and the wait, so that
    // one that comes in between is not lost (a pause() after it would wait
    // for ever): sigsuspend lets it in and waits in one step.
    sigset_t term, before;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &before);
    while (!terminated) ::sigsuspend(&before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    write_out(1, reply.value("after_term", std::string()));
    return 143;
  }
  return reply.value("status", 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argv[0];
  if (const auto slash = program.rfind('/'); slash != std::string::npos)
    program.erase(0, slash + 1);
  nlohmann::json arguments = nlohmann::json::array();
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argv[i]);
    if (i > 1) joined += ' ';
    joined += argv[i];
  }

  nlohmann::json scenario = nlohmann::json::object();
  if (const char* file = std::getenv("OSTRAVANE_FAKE_AGENT")) {
    std::ifstream in(file);
    scenario = nlohmann::json::parse(in, nullptr, false);
    if (!scenario.is_object()) scenario = nlohmann::json::object();
  }

  if (scenario.contains("record") && scenario["record"].is_string()) {
    nlohmann::json environment = nlohmann::json::array();
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    append_record(scenario["record"].get<std::string>(), {{"program", program},
                                                          {"pid", ::getpid()},
                                                          {"arguments", arguments},
                                                          {"cwd", cwd},
                                                          {"environment", environment},
                                                          {"streams", streams()}});
  }

  const nlohmann::json commands = scenario.value(program, nlohmann::json::object());
  nlohmann::json answer;
  // A run: Claude Code's "--resume" or "--session-id", Codex's "exec resume"
  // or "exec".
  std::string run;
  for (int i = 1; i < argc && run.empty(); ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--resume") == 0 || std::strcmp(argv[i], "--session-id") == 0)
      run = argv[i];
  }
  if (argc > 1 && std::strcmp(argv[1], "exec") == 0)
    run = argc > 2 && std::strcmp(argv[2], "resume") == 0 ? "exec resume" : "exec";
  if (commands.is_object() && !run.empty() && commands.contains(run)) {
    return play_run(commands[run], scenario.value("record", std::string()), program, argc, argv);
  }
  if (commands.is_object()) {
    if (commands.contains(joined)) {
      answer = commands[joined];
    } else if (argc > 1 && commands.contains(argv[1])) {
      answer = commands[argv[1]];
    }
  }
  if (!answer.is_object()) {
    write_out(2, program + ": unknown command: " + joined + "\n");
    return 64;
  }
  write_out(1, answer.value("stdout", std::string()));
  write_out(2, answer.value("stderr", std::string()));
  if (answer.value("hang", false)) {
    for (;;) ::pause();
  }
  return answer.value("status", 0);
}
