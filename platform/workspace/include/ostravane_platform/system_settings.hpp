#pragma once
// The desktop's settings panels by the identifiers the permission views
// name ("com.apple.Notifications-Settings.extension"): the notification
// settings are GNOME's or Plasma's panel, whichever program is on PATH,
// started detached. The other identifiers have no counterpart here (X11
// grants typing to every client, and nothing approves the spaces'
// folders): can_open is false and open does nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_platform {

inline constexpr std::string_view kNotificationSettings =
    "com.apple.Notifications-Settings.extension";

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;
  virtual bool can_open(std::string_view id) const = 0;
  // Whether the panel was started.
  virtual bool open(std::string_view id) = 0;
};

// The program and its arguments that show the panel `id`, found in the
// folders of `path_value` (a PATH value); none when there is none.
struct SettingsCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
std::optional<SettingsCommand> settings_command(std::string_view id, const std::string& path_value);

// Over this process's PATH, read at each call.
class DesktopSystemSettings final : public SystemSettings {
 public:
  bool can_open(std::string_view id) const override;
  bool open(std::string_view id) override;
};

}  // namespace ostravane_platform
