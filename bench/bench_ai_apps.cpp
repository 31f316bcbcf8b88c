// The AI apps pane's blocking checks against their plain counterparts, in
// the same run:
// - BM_ConfiguredCheck: whether a 16 MiB .claude.json names the quoted MCP
//   address (bounded read, UTF-8 check, search), against BM_GrepQuiet,
//   `grep -F -q` of the same text in the same file. Goal: at most 1.5x.
// - BM_LoginShellLookups: the load's login-shell look-ups of `claude` and
//   `codex` (Shell::which) with a profile that puts them on PATH, against
//   BM_BashCommandV, as many `bash -lc 'command -v x'` with the same
//   profile. Goal: at most 1.2x.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_app/ai_tool.hpp"
#include "ostravane_app/shell.hpp"
#include "ostravane_platform/child_process.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kAddress = "https://ostravane.test/mcp";

// A home with a 16 MiB .claude.json (the address at its end), fake tools
// and a .profile that puts them on PATH; HOME and SHELL point there.
const stdfs::path& home() {
  static const stdfs::path path = [] {
    std::string dir = (stdfs::temp_directory_path() / "ostravane-ai-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    const stdfs::path root(dir);
    const stdfs::path bin = root / "bin";
    stdfs::create_directories(bin);
    for (const char* name : {"claude", "codex"}) {
      std::ofstream(bin / name) << "#!/bin/sh\nexit 0\n";
      ::chmod((bin / name).c_str(), 0755);
    }
    std::ofstream(root / ".profile") << "PATH=\"" << bin.string() << ":$PATH\"\nexport PATH\n";
    const std::string tail = std::string("{\"mcpServers\":{\"o\":{\"url\":\"") + kAddress + "\"}}}";
    std::ofstream config(root / ".claude.json", std::ios::binary);
    const std::string line(1023, ' ');
    for (std::size_t written = 0;
         written + 1024 + tail.size() <= ostravane_app::AITool::kConfigLimit; written += 1024)
      config << line << '\n';
    config << tail;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(home(), ec);
    });
    return root;
  }();
  return path;
}

int run(const std::vector<std::string>& arguments, const stdfs::path& program) {
  ostravane_platform::ProcessSpec spec;
  spec.path = program;
  spec.arguments = arguments;
  spec.output = ostravane_platform::ProcessSpec::Output::pipe;
  auto child = ostravane_platform::ChildProcess::spawn(spec);
  if (!child) return -1;
  (void)child->read_all(ostravane_platform::ChildProcess::Stream::output, 4096);
  return child->wait();
}

void BM_ConfiguredCheck(benchmark::State& state) {
  const stdfs::path file = home() / ".claude.json";
  for (auto _ : state) {
    if (!ostravane_app::AITool::file_names_address(file, kAddress))
      state.SkipWithError("the address was not found");
  }
}
BENCHMARK(BM_ConfiguredCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepQuiet(benchmark::State& state) {
  const stdfs::path file = home() / ".claude.json";
  const std::string quoted = std::string("\"") + kAddress + "\"";
  for (auto _ : state) {
    if (run({"-F", "-q", "-e", quoted, file.string()}, "/usr/bin/grep") != 0)
      state.SkipWithError("grep did not find the address");
  }
}
BENCHMARK(BM_GrepQuiet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoginShellLookups(benchmark::State& state) {
  (void)home();
  for (auto _ : state) {
    const bool found =
        ostravane_app::Shell::which("claude") && ostravane_app::Shell::which("codex");
    if (!found) state.SkipWithError("a fake tool was not found");
  }
}
BENCHMARK(BM_LoginShellLookups)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BashCommandV(benchmark::State& state) {
  (void)home();
  for (auto _ : state) {
    const bool found = run({"-lc", "command -v claude"}, "/bin/bash") == 0 &&
                       run({"-lc", "command -v codex"}, "/bin/bash") == 0;
    if (!found) state.SkipWithError("bash did not find a fake tool");
  }
}
BENCHMARK(BM_BashCommandV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
