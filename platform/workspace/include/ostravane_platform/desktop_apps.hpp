#pragma once
// The applications installed on this machine, by their XDG desktop entries:
// $XDG_DATA_HOME/applications first, then each $XDG_DATA_DIRS folder's
// applications; the first entry of a desktop-file id wins. An
// application's identifier is its window class: the entry's
// StartupWMClass, else its desktop-file id (without ".desktop"), which is
// what the clipboard capture compares with the front window's class.
//
// Each file is read up to 64 KiB, and only its [Desktop Entry] group. A
// scan reads files: run it off the UI thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_platform {

struct AppEntry {
  std::string id;          // the desktop-file id, without ".desktop"
  std::string identifier;  // StartupWMClass, else `id`
  std::string name;        // in the locale asked for, else the plain Name
  std::string icon;        // the Icon key as written (a theme name or a path)
  std::filesystem::path file;
  bool operator==(const AppEntry&) const = default;
};

inline constexpr std::size_t kDesktopEntryLimit = 64 * 1024;

// The desktop entry at `file` under the desktop-file id `id` (the file's
// name without ".desktop" when empty): none when it is no application
// (Type other than Application, hidden, no Name) or gives no identifier.
// `locale` picks the Name ("zh-Hans" reads Name[zh_CN], Name[zh_Hans],
// Name[zh], then Name; "en" Name[en_US], Name[en], then Name).
std::optional<AppEntry> read_desktop_entry(const std::filesystem::path& file,
                                           std::string_view locale, std::string id = {});

// The folders scanned, in order: $XDG_DATA_HOME/applications (else
// ~/.local/share/applications), then <dir>/applications for each entry of
// $XDG_DATA_DIRS (else /usr/local/share:/usr/share).
std::vector<std::filesystem::path> application_folders();

// The entry a stored identifier stands for: the one with that
// StartupWMClass, else the one with that id; none when neither is there.
const AppEntry* find_app(const std::vector<AppEntry>& apps, std::string_view identifier);

// The name a row shows: `name` with every ".app" removed.
std::string app_display_name(std::string name);

class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // Every application, in the folders' order, each id once.
  virtual std::vector<AppEntry> scan(std::string_view locale) = 0;
};

// Over application_folders() (or the folders given).
class XdgDesktopApps final : public DesktopApps {
 public:
  explicit XdgDesktopApps(std::vector<std::filesystem::path> folders = {});
  std::vector<AppEntry> scan(std::string_view locale) override;

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace ostravane_platform
