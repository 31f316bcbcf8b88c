#include "ostravane_app/cli_bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "ostravane_app/error_text.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

namespace fs = std::filesystem;

namespace {

BridgeAnswer failure(int status, std::string_view text) {
  return BridgeAnswer{status, {{"error", std::string(text)}}};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The session on the runtime's thread; the core and its tokens never leave
// it.
boost::asio::awaitable<BridgeAnswer> sign_in(std::string label) {
  const std::string server = ostravane_kit::OstravaneConfig::server_url();
  auto store =
      std::make_shared<NoSignOutTokenStore>(std::make_shared<ostravane_kit::KeychainTokenStore>(
          std::string(ostravane_kit::kTokenService),
          ostravane_kit::OstravaneConfig::keychain_group(), server));
  auto made = ostravane_kit::OstravaneSession::make(
      server, ostravane_kit::OstravaneConfig::data_directory(), std::move(store));
  if (!made) co_return failure(1, error_description(made.error()));
  const auto session = std::move(*made);
  const auto user = session->current_user();
  if (!user) co_return failure(2, bridge_text::kNotSignedIn);
  auto handle =
      co_await session->core().approve_device_sign_in(std::move(label), std::string(kCliPlatform));
  if (!handle) co_return failure(1, error_description(handle.error()));
  co_return BridgeAnswer{
      0, {{"email", user->email}, {"handle", *handle}, {"server", session->server_url()}}};
}

}  // namespace

std::optional<std::string> cli_bridge_label(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != kCliSignInSwitch) {
    return std::nullopt;
  }
  if (argc >= 3 && argv[2] != nullptr) return std::string(argv[2]);
  return std::string(kDefaultCliLabel);
}

std::string render(const BridgeAnswer& answer) {
  // nlohmann's object keeps its keys sorted; dump() is compact.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : answer.fields) object[key] = value;
  try {
    return object.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string render_written(BridgeAnswer& answer) {
  std::string text = render(answer);
  if (!text.empty()) return text;
  // Nothing the tool could read is no success.
  answer = failure(answer.status != 0 ? answer.status : 1, bridge_text::kUnwritable);
  return render(answer);
}

bool parent_is_companion_tool(const fs::path& own_executable) {
  const pid_t parent = ::getppid();
  if (parent <= 1) return false;  // orphaned: whoever started us is gone
  std::error_code ec;
  const fs::path self =
      own_executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : own_executable;
  if (ec || self.empty()) return false;
  // The tool itself, not a link to some other program.
  const fs::path shipped = self.parent_path() / kCompanionTool;
  struct stat tool_stat {};
  if (::lstat(shipped.c_str(), &tool_stat) != 0 || !S_ISREG(tool_stat.st_mode)) return false;
  const fs::path tool = fs::canonical(shipped, ec);
  if (ec) return false;

  const std::string proc = "/proc/" + std::to_string(parent);
  struct stat proc_stat {};
  if (::stat(proc.c_str(), &proc_stat) != 0 || proc_stat.st_uid != ::getuid()) return false;
  // The link names the file the parent runs; a replaced or removed file
  // reads as "<path> (deleted)" and no longer matches.
  const fs::path exe = fs::read_symlink(proc + "/exe", ec);
  if (ec || exe != tool) return false;
  struct stat exe_stat {};
  if (::stat((proc + "/exe").c_str(), &exe_stat) != 0 || !same_file(exe_stat, tool_stat)) {
    return false;
  }
  // The parent we read is still our parent (its id was not handed on).
  return ::getppid() == parent;
}

BridgeAnswer answer_cli_sign_in(const std::string& label) {
  // Only a stored false switches sharing off.
  if (Prefs::shared().boolean(kCliSharingKey) == false) {
    return failure(3, bridge_text::kSharingOff);
  }
  // Decided before anything reads the token store or starts a log.
  if (!parent_is_companion_tool()) return failure(4, bridge_text::kWrongParent);

  // The session posts its events to a main executor; the bridge has no
  // event loop, so a thread of its own takes them (and drops them).
  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::ScopedEntries entries(ostravane_bindings::library_entries());
  BridgeAnswer answer;
  {
    boost::asio::thread_pool runtime(1);
    auto done = boost::asio::co_spawn(runtime, sign_in(label), boost::asio::use_future);
    try {
      answer = done.get();
    } catch (const std::exception& e) {
      answer = failure(1, e.what());
    }
    runtime.join();
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
  return answer;
}

void run_cli_bridge(const std::string& label) {
  BridgeAnswer answer = answer_cli_sign_in(label);
  const std::string text = render_written(answer);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // The core's threads may still run; nothing of the process is needed any
  // more, so it ends without its exit handlers.
  std::_Exit(answer.status);
}

}  // namespace ostravane_app
