#pragma once
// The command-line sign-in bridge: started by the companion tool as
//   ostravane-desktop --ostravane-cli-sign-in [device label]
// it signs the tool in as a device of its own with the application's
// account, prints one JSON object and exits with a status the tool reads:
//   0 approved: {"email","handle","server"}
//   1 the session or the approval failed: {"error": the error's description}
//   2 nobody is signed in to the application
//   3 the person switched account sharing off (cliUsesAppAccount false)
//   4 the parent process is not the tool shipped with this application
// The application's own tokens never leave the process. No QApplication is
// made, so the bridge runs without a display.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/callbacks.hpp"

namespace ostravane_app {

inline constexpr std::string_view kCliSignInSwitch = "--ostravane-cli-sign-in";
inline constexpr std::string_view kDefaultCliLabel = "ostravane on this Mac";
inline constexpr std::string_view kCliPlatform = "cli-macos";
inline constexpr std::string_view kCliSharingKey = "cliUsesAppAccount";
// The companion tool, relative to the folder of the application's executable.
inline constexpr std::string_view kCompanionTool = "helpers/ostravane";

namespace bridge_text {
inline constexpr std::string_view kNotSignedIn = "the Ostravane app is not signed in";
inline constexpr std::string_view kSharingOff =
    "the Ostravane app is set not to share its account (Settings › Permissions › Command Line)";
inline constexpr std::string_view kWrongParent =
    "only the ostravane command that comes with the app may ask for its account";
inline constexpr std::string_view kUnwritable = "the app's answer could not be written as JSON";
}  // namespace bridge_text

// A token store that never signs the application out: the bridge's core may
// refresh and save tokens (they go to the application's store), but its
// clearing write (a refused refresh, a revoked device) is dropped.
class NoSignOutTokenStore final : public ostravane_ffi::FfiTokenStore {
 public:
  explicit NoSignOutTokenStore(std::shared_ptr<ostravane_ffi::FfiTokenStore> inner)
      : inner_(std::move(inner)) {}
  std::optional<std::string> load() override { return inner_->load(); }
  void save(std::optional<std::string_view> value) override {
    if (value) inner_->save(value);
  }

 private:
  const std::shared_ptr<ostravane_ffi::FfiTokenStore> inner_;
};

struct BridgeAnswer {
  int status = 1;
  std::map<std::string, std::string> fields;
};

// The label when `argv` asks for the bridge (the switch is the first
// argument exactly), else nothing.
std::optional<std::string> cli_bridge_label(int argc, const char* const* argv);

// One compact JSON object with sorted keys and a line feed; empty when the
// answer cannot be written as JSON (a text that is not UTF-8).
std::string render(const BridgeAnswer& answer);
// What the bridge writes: the answer rendered, or, when it cannot be, an
// error in its place (and a failing status).
std::string render_written(BridgeAnswer& answer);

// Whether the parent process runs the companion tool shipped beside
// `own_executable` (this process's own when empty): the parent's resolved
// executable is that file (a regular file, not a link), not deleted, the
// parent runs as our user, and it is still our parent after the checks.
// Anything unknown or unreadable fails.
bool parent_is_companion_tool(const std::filesystem::path& own_executable = {});

// The checks and the sign-in, in order; never exits.
BridgeAnswer answer_cli_sign_in(const std::string& label);

// Answers, writes the answer to standard output and ends the process with
// its status.
[[noreturn]] void run_cli_bridge(const std::string& label);

}  // namespace ostravane_app
