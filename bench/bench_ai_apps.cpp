// The AI apps pane's blocking checks against their plain counterparts, in
// the same run:
// - BM_ConfiguredCheck: whether a 16 MiB .claude.json names the quoted MCP
//   address (bounded read, UTF-8 check, search), against BM_GrepQuiet,
//   `grep -F -q` of the same text in the same file. Goal: at most 1.5x.
// - BM_LoginShellLookups: the load's login-shell look-ups of `claude` and
//   `codex` (Shell::which) with a profile that puts them on PATH, against
//   BM_BashCommandV, as many `bash -lc 'command -v x'` with the same
//   profile. Goal: at most 1.2x.
// - BM_PaneLoad: one whole load of the pane's model with the fakes, on a Qt
//   main thread: the agents located through the login shell, their status
//   commands, the tools' look-ups through the login shell and their
//   configured checks, one after another; against BM_LoadReference, as many
//   `bash -lc 'command -v x'` (six) with the same profile. Goal: at most
//   1.2x. Meanwhile a 1 ms timer on the main thread measures its longest
//   turn (the counter longest_turn_ms, the most of any iteration). Goal:
//   under 16 ms.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_app/ai_apps_pane_model.hpp"
#include "ostravane_app/ai_tool.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_app/shell.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/secret_store.hpp"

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
    // Claude Code's status answers that it is signed in; Codex's exits 0.
    std::ofstream(bin / "claude") << "#!/bin/sh\n[ \"$1\" = auth ] && echo '{\"loggedIn\":true}'\n"
                                     "exit 0\n";
    std::ofstream(bin / "codex") << "#!/bin/sh\nexit 0\n";
    for (const char* name : {"claude", "codex"}) ::chmod((bin / name).c_str(), 0755);
    // The pane's own home folder, with small configuration files (the 16
    // MiB one is the configured check's alone) and no applications.
    stdfs::create_directories(root / "pane" / ".codex");
    stdfs::create_directories(root / "pane" / "applications");
    std::ofstream(root / "pane" / ".claude.json")
        << "{\"mcpServers\":{\"ostravane\":{\"url\":\"" << kAddress << "\"}}}";
    std::ofstream(root / "pane" / ".codex" / "config.toml")
        << "[mcp_servers.ostravane]\nurl = \"" << kAddress << "\"\n";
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

// The Qt application and main executor the pane's model resumes on; the
// agents' look-ups with bash as the login shell and the pane's home.
void main_thread() {
  static const bool ready = [] {
    static int argc = 1;
    static char name[] = "ostravane_bench_ai_apps";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    ostravane_platform::MainExecutor::install(
        std::make_shared<ostravane_platform::QtMainExecutor>());
    ostravane_app::AskServices services;
    services.home = home() / "pane";
    services.shell = "/bin/bash";
    ostravane_app::AskServices::install(std::move(services));
    return true;
  }();
  (void)ready;
}

void BM_PaneLoad(benchmark::State& state) {
  (void)home();
  main_thread();
  ostravane_app::AIAppsPaneServices s;
  s.main = ostravane_platform::MainExecutor::main();
  s.server_url = [] { return std::string("https://ostravane.test"); };
  s.agents = ostravane_app::chat_local_agents();
  s.keys = std::make_shared<ostravane_platform::MemorySecretStore>();
  s.apps = std::make_shared<ostravane_platform::XdgDesktopApps>(
      std::vector<stdfs::path>{home() / "pane" / "applications"});
  s.home = home() / "pane";
  ostravane_app::AIAppsPaneModel model(std::move(s));
  double longest = 0;
  for (auto _ : state) {
    // The login shell's answers are kept per run of the application: each
    // load asks it again.
    ostravane_app::LocalAgent::forget_located();
    bool done = false;
    QElapsedTimer since;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
      since.restart();
    });
    since.start();
    beat.start();
    ostravane_app::spawn_main(
        *ostravane_platform::MainExecutor::main(),
        [](ostravane_app::AIAppsPaneModel& m, bool& finished) -> boost::asio::awaitable<void> {
          co_await m.load();
          finished = true;
        }(model, done));
    // Waits for the next event (the overload with a time limit would poll).
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    beat.stop();
    const bool found = model.claude_path() && model.codex_path() &&
                       model.claude_signed_in() == true && model.codex_signed_in() == true &&
                       model.set_up().at(ostravane_app::AITool::Tool::claude_code) &&
                       model.installed().at(ostravane_app::AITool::Tool::codex);
    if (!found) state.SkipWithError("the load did not find the fakes as set up");
  }
  state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_PaneLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadReference(benchmark::State& state) {
  (void)home();
  for (auto _ : state) {
    bool found = true;
    for (int i = 0; i < 3; ++i)
      found = found && run({"-lc", "command -v claude"}, "/bin/bash") == 0 &&
              run({"-lc", "command -v codex"}, "/bin/bash") == 0;
    if (!found) state.SkipWithError("bash did not find a fake tool");
  }
}
BENCHMARK(BM_LoadReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
