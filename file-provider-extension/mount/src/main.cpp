// ostravane-mount: shows the signed-in person's spaces as folders, one
// FUSE mount per space under the mount root, until SIGINT or SIGTERM. It
// stands in for the application: it keeps the file provider domains
// matching the spaces and follows the core's realtime events.
//
//   ostravane-mount [--mount-root DIR] [--sign-in E-MAIL]
//
// The mount root defaults to ~/Ostravane. `--sign-in` mails a sign-in code
// to the address and reads it from standard input first. Exits 2 when
// nobody is signed in, 1 when the session cannot start or another program
// (the application) already hosts this profile's spaces, 0 after a signal
// or a sign-out.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_mount/host_lock.hpp"
#include "ostravane_mount/mounts.hpp"
#include "ostravane_mount/program.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_host.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: ostravane-mount [--mount-root DIR] [--sign-in E-MAIL]\n";
// A sign-in code is a few digits: a longer line is no code.
constexpr std::size_t kMaxCodeBytes = 64;

struct Arguments {
  std::optional<fs::path> mount_root;
  std::optional<std::string> sign_in;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mount-root" && i + 1 < argc && argv[i + 1][0] != '\0') {
      args.mount_root = fs::path(argv[++i]);
    } else if (arg == "--sign-in" && i + 1 < argc && argv[i + 1][0] != '\0') {
      args.sign_in = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return args;
}

// One line of standard input without its line end; nothing at its end or
// for a line longer than a code.
std::optional<std::string> read_code() {
  char line[kMaxCodeBytes + 2];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return std::nullopt;
  std::string code(line);
  if (code.empty() || code.back() != '\n') {
    if (code.size() > kMaxCodeBytes) return std::nullopt;
  } else {
    code.pop_back();
  }
  while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) code.pop_back();
  while (!code.empty() && code.front() == ' ') code.erase(0, 1);
  if (code.empty()) return std::nullopt;
  return code;
}

template <class Awaitable>
auto run_on(asio::io_context& io, Awaitable awaitable) {
  return asio::co_spawn(io, std::move(awaitable), asio::use_future).get();
}

int run(const Arguments& args, asio::io_context& io) {
  const std::string server = ostravane_kit::OstravaneConfig::server_url();
  auto tokens = std::make_shared<ostravane_kit::KeychainTokenStore>(
      std::string(ostravane_fileprovider::kKeychainService),
      ostravane_kit::OstravaneConfig::keychain_group(), server);
  const fs::path data = ostravane_kit::OstravaneConfig::data_directory();
  auto made = ostravane_kit::OstravaneSession::make(server, data, tokens);
  if (!made) {
    std::fprintf(stderr, "ostravane-mount: the session could not start: %s\n",
                 ostravane_bindings::describe(made.error()).c_str());
    return 1;
  }
  auto session = *made;

  if (args.sign_in) {
    auto sent = run_on(io, session->send_code(*args.sign_in));
    if (!sent) {
      std::fprintf(stderr, "ostravane-mount: the code could not be sent: %s\n",
                   ostravane_bindings::describe(sent.error()).c_str());
      return 1;
    }
    std::fprintf(stderr, "Enter the code sent to %s: ", args.sign_in->c_str());
    std::fflush(stderr);
    auto code = read_code();
    if (!code) {
      std::fprintf(stderr, "\nostravane-mount: no code was given\n");
      return 1;
    }
    auto user = run_on(io, session->sign_in(*args.sign_in, *code, std::nullopt));
    if (!user) {
      std::fprintf(stderr, "ostravane-mount: %s\n",
                   ostravane_bindings::describe(user.error()).c_str());
      return 1;
    }
    std::printf("Signed in as %s.\n", user->email.c_str());
  }
  if (!session->is_signed_in()) {
    std::fprintf(stderr, "Nobody is signed in. Sign in with: ostravane-mount --sign-in <e-mail>\n");
    return 2;
  }

  fs::path root;
  if (args.mount_root) {
    root = fs::absolute(*args.mount_root);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    root = fs::path(home) / "Ostravane";
  } else {
    std::fprintf(stderr, "ostravane-mount: HOME is not set; name a --mount-root\n");
    return 1;
  }

  // One host per profile: the application may be showing these spaces.
  auto lock = ostravane_mount::HostLock::take(data / ostravane_mount::HostLock::kFileName);
  if (!lock) {
    std::fprintf(stderr, "ostravane-mount: %s\n", lock.error().c_str());
    return 1;
  }
  const fs::path record = data / "mount" / "mounted";
  ostravane_mount::clear_stale_mounts(record, [](const std::string& line) {
    std::fprintf(stderr, "ostravane-mount: %s\n", line.c_str());
  });
  auto host = ostravane_platform::ProviderHost::start(
      {data / "mount" / "host", ostravane_fileprovider::FileProviderExtension::factory()});
  auto mounts = std::make_shared<ostravane_mount::Mounts>(
      ostravane_mount::Mounts::Options{host, root, data / "mount" / "copies", nullptr, {}, record});
  auto program = ostravane_mount::MountProgram::make(
      {session, mounts, io.get_executor(), nullptr, [] { ::kill(::getpid(), SIGUSR1); }});
  run_on(io, program->start());
  for (const auto& [id, folder] : mounts->mounted()) std::printf("%s\n", folder.c_str());
  std::fflush(stdout);

  // Every thread has these blocked: the first one that comes ends the run.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGUSR1);
  int signal = 0;
  sigwait(&wanted, &signal);
  if (signal == SIGUSR1) {
    std::fprintf(stderr, "Signed out: the spaces were removed.\n");
  } else {
    run_on(io, program->stop());
  }
  const int unsent = mounts->unsent();
  mounts->clear();
  if (unsent > 0) std::fprintf(stderr, "Unsent changes were kept (%d).\n", unsent);
  program.reset();
  mounts.reset();
  host.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  // Blocked before any thread starts, so that every thread inherits it and
  // only the main thread's sigwait takes them.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  auto main_executor = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  ostravane_platform::MainExecutor::install(main_executor);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread control([&io] { io.run(); });
  const int status = run(*args, io);
  work.reset();
  io.stop();
  control.join();
  main_executor->stop();
  ostravane_platform::MainExecutor::install(nullptr);
  return status;
}
