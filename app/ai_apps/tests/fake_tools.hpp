#pragma once
// Fake `claude` and `codex` programs for the login shell to find: small
// shell scripts in a folder that only the temporary home's .profile puts on
// PATH (the test's own PATH lacks it). Each call appends "== <name>" and
// its arguments, one per line, to calls.log; its answer for "<first>
// <second>" words (say "mcp add") is scripted with `answer`: a status and
// an output, or one of the modes "hang" (never exits) and "big" (prints
// 2 MiB, then exits 0).

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app::testing {

// Sets (or unsets) an environment variable for the object's lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class FakeTools {
 public:
  explicit FakeTools(std::string shell = "/bin/bash") : shell_("SHELL", shell) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(scenario());
    std::filesystem::create_directories(home());
    write(home() / ".profile", "PATH=\"" + bin().string() + ":$PATH\"\nexport PATH\n");
    for (const char* name : {"claude", "codex"}) add_program(name);
  }

  std::filesystem::path home() const { return xdg_.root() / "home"; }
  std::filesystem::path bin() const { return xdg_.root() / "bin"; }
  std::filesystem::path scenario() const { return xdg_.root() / "scenario"; }
  std::filesystem::path log() const { return xdg_.root() / "calls.log"; }

  // The answer of `program` to the words "<first> <second>".
  void answer(const std::string& program, const std::string& first, const std::string& second,
              const std::string& status, const std::string& output = {}) {
    write(scenario() / (program + "-" + first + "-" + second), status + "\n" + output);
  }

  // Each call: its program's name, then its arguments. A program writes its
  // record a line at a time, so one still being written (no end line yet)
  // is not among them.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(log());
    std::vector<std::vector<std::string>> out;
    std::optional<std::vector<std::string>> open;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("== ", 0) == 0) {
        open = std::vector<std::string>{line.substr(3)};
      } else if (line == "==") {
        if (open) out.push_back(std::move(*open));
        open.reset();
      } else if (open) {
        open->push_back(line);
      }
    }
    return out;
  }

  void add_program(const std::string& name) {
    const std::string script =
        "#!/bin/sh\n"
        "{ echo \"== " +
        name + "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '=='; } >> '" +
        log().string() +
        "'\n"
        "f='" +
        scenario().string() + "/" + name +
        "-'\"$1-$2\"\n"
        "[ -f \"$f\" ] || exit 0\n"
        "status=$(head -n 1 \"$f\")\n"
        "case \"$status\" in\n"
        "  hang) exec sleep 1000 ;;\n"
        "  big) head -c 2097152 /dev/zero | tr '\\0' x; exit 0 ;;\n"
        "esac\n"
        "tail -n +2 \"$f\"\n"
        "exit \"$status\"\n";
    write(bin() / name, script);
    ::chmod((bin() / name).c_str(), 0755);
  }

  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  ostravane_testing::XdgHome xdg_;
  EnvVar shell_;
};

}  // namespace ostravane_app::testing
