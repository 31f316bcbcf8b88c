#include "ostravane_platform/login_item.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_platform {
namespace {

using ostravane_types::CoreError;
using ostravane_types::Result;

CoreError io_error(const std::string& what) {
  return CoreError::io(ostravane_types::error::IoError::custom(what));
}

// The Exec key's one argument: quoted, with the characters the entry
// format reserves inside quotes escaped, and then the backslashes of the
// string value itself doubled.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += '"';
  std::string value;
  for (char ch : quoted) {
    if (ch == '\\') value += '\\';
    // A field code would be expanded by the launcher.
    if (ch == '%') value += '%';
    value += ch;
  }
  return value;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path executable)
    : executable_(executable.empty() ? own_executable() : std::move(executable)) {}

std::filesystem::path AutostartLoginItem::entry_path() {
  return xdg_config_home() / "autostart" / "ostravane.desktop";
}

bool AutostartLoginItem::registered() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

Result<void> AutostartLoginItem::register_item() {
  const std::string exe = executable_.string();
  if (exe.empty() || exe.find_first_of("\n\r") != std::string::npos) {
    return std::unexpected(
        CoreError::invalid_request("the application's path cannot stand in an autostart entry"));
  }
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ostravane\n"
      "Exec=" +
      exec_argument(exe) +
      "\n"
      "X-GNOME-Autostart-enabled=true\n";
  const auto entry = entry_path();
  const auto folder = entry.parent_path();
  // The desktop reads the folder; only its owner may add to it, or another
  // user could put an entry there that runs as this one at login.
  // A linked folder is followed; one of another user that others may write
  // to is refused (EPERM), as this user cannot close it.
  if (auto made = fs::make_dir(folder, fs::kSharedDirMode); !made) {
    const auto* io = made.error().io_error();
    if (io && io->os_code == EPERM) {
      return std::unexpected(io_error(folder.string() +
                                      " belongs to another user and others may write to it: "
                                      "no autostart entry is put there"));
    }
    return std::unexpected(
        io_error("cannot create " + folder.string() + ": " + made.error().to_string()));
  }
  std::error_code ec;
  const auto temporary = folder / (".ostravane.desktop." + std::to_string(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error("cannot write " + temporary.string()));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  auto synced = fs::full_sync(fd);
  ::close(fd);
  if (written != text.size() || !synced) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(io_error("cannot write " + temporary.string()));
  }
  std::filesystem::rename(temporary, entry, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(io_error("cannot write " + entry.string()));
  }
  (void)fs::sync_dir(folder);
  return {};
}

Result<void> AutostartLoginItem::unregister_item() {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(io_error("cannot remove " + entry_path().string()));
  return {};
}

}  // namespace ostravane_platform
