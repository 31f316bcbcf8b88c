#pragma once
// What an executable knows about itself and where it lives: its bundle table
// (identifier, strings, access-group entitlements), the group containers and
// the host's name. The table is generated per executable at build time
// (ostravane_bundle in cmake/Bundle.cmake); an executable without one has an
// empty table. Tests install their own.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_platform {

struct BundleTable {
  std::string identifier;
  std::map<std::string, std::string, std::less<>> strings;
  // The keychain access groups this executable is entitled to.
  std::vector<std::string> access_groups;
};

class BundleInfo {
 public:
  static std::string identifier();
  // The table's string under `key`; absent when the table has none.
  static std::optional<std::string> string(std::string_view key);
  static std::vector<std::string> access_groups();

  // Replaces this process's table (tests).
  static void install(BundleTable table);
};

// True for a name that stays one entry of its folder when joined to a path:
// not empty, not "." or "..", without "/" (or a NUL).
bool is_plain_file_name(std::string_view name);

// The XDG base folders ($XDG_DATA_HOME or ~/.local/share, $XDG_CONFIG_HOME
// or ~/.config), read anew at every call. The data folder also plays the
// Application Support folder.
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();

class GroupContainer {
 public:
  // The group's shared folder: the XDG data folder plus the group's name.
  // Absent when the name is not a plain file name. Nothing is created.
  static std::optional<std::filesystem::path> url(std::string_view group);
};

// Where the host's name comes from; tests install their own.
struct HostSources {
  std::filesystem::path machine_info = "/etc/machine-info";
  std::function<std::optional<std::string>()> host_name;  // empty: gethostname
};

class Host {
 public:
  // The pretty name of machine-info, else the host name, else absent.
  static std::optional<std::string> localized_name();

  static void install(HostSources sources);
};

// The generated table of this executable (a weak empty one when none is
// linked in).
const BundleTable& generated_bundle_table();

}  // namespace ostravane_platform
