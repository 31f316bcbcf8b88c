/*
 * Picks the desktop's settings program for a panel id and starts it detached. Both can_open() and
 * open() search PATH afresh through settings_command(), so an open can still fail after can_open()
 * said yes.
 */
#include "ostravane_platform/system_settings.hpp"

#include <cstdlib>

#include "ostravane_platform/child_process.hpp"

namespace ostravane_platform {

namespace {

std::string path_value() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

}  // namespace

// Takes the search path as an argument, so a caller can look in a folder of its own.
std::optional<SettingsCommand> settings_command(std::string_view id,
                                                const std::string& path_value) {
  if (id != kNotificationSettings) return std::nullopt;
  // GNOME's panel, else Plasma's.
  if (auto gnome = find_in_path("gnome-control-center", path_value)) {
    return SettingsCommand{*gnome, {"notifications"}};
  }
  if (auto plasma = find_in_path("systemsettings", path_value)) {
    return SettingsCommand{*plasma, {"kcm_notifications"}};
  }
  return std::nullopt;
}

bool DesktopSystemSettings::can_open(std::string_view id) const {
  return settings_command(id, path_value()).has_value();
}

bool DesktopSystemSettings::open(std::string_view id) {
  auto command = settings_command(id, path_value());
  if (!command) return false;
  ProcessSpec spec;
  spec.path = command->program;
  spec.arguments = command->arguments;
  spec.output = ProcessSpec::Output::null;
  spec.error = ProcessSpec::Output::null;
  // True means that the program was started, not that its panel appeared.
  return ChildProcess::spawn_detached(spec).has_value();
}

}  // namespace ostravane_platform
