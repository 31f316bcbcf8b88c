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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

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
