#pragma once
// ostravane-file-action, the program the file manager's declared actions
// run: `ostravane-file-action <action id> <path>…` opens the application's
// sheet for the first path, `ostravane-file-action --resolve-error` its
// sign-in. It makes no session, reads no secret and uses no network: the
// mount's attributes name the path's space and item, and the link goes to
// ostravane-desktop beside it (which hands it to the running application
// or starts one), else to the desktop's opener of ostravane links.

#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ostravane_platform/file_locations.hpp"

namespace ostravane_file_actions {

inline constexpr const char* kUsage =
    "usage: ostravane-file-action <action id> <path>...\n"
    "       ostravane-file-action --resolve-error\n";

struct HelperSeams {
  const ostravane_platform::FileLocations& locations;
  // The folder of the helper's own executable.
  std::filesystem::path own_folder;
  // Starts `program` with the link as its one argument, without waiting;
  // false when it could not be started.
  std::function<bool(const std::filesystem::path& program, const std::string& link)> start;
  // The desktop's opener of a URL.
  std::function<bool(const QUrl&)> open;
};

// The helper's exit status: 0 once the link went out (whether or not it
// could be opened), 1 when the request is cancelled (no location, nothing
// opened), 2 for bad arguments.
int run_file_action(const std::vector<std::string>& arguments, const HelperSeams& seams);

}  // namespace ostravane_file_actions
