#pragma once
// Where an executable lives: its app and keychain groups (from the bundle
// table), the shared preferences, the server, the data directory and the
// device name. Nothing is kept: every member looks its answer up again at
// each read, so a change made by another process is seen at the next read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_platform/defaults.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_kit {

class OstravaneConfig {
 public:
  // Bundle keys and names the members use.
  static constexpr std::string_view kAppGroupKey = "OstravaneAppGroup";
  static constexpr std::string_view kKeychainGroupKey = "OstravaneKeychainGroup";
  static constexpr std::string_view kServerUrlKey = "serverURL";
  static constexpr std::string_view kUnexpandedPrefix = "$(";
  static constexpr std::string_view kSupportFolder = "Ostravane";
  static constexpr std::string_view kDataFolder = "core";
  static constexpr std::string_view kFallbackDeviceName = "Mac";

  // The server while nothing is stored: a development server on this machine.
  static std::string default_server_url() { return "http://localhost:8080"; }

  // The bundle's group names; absent when missing, empty or an unexpanded
  // build variable ("$(...)"). Kept as they are, spaces included.
  static std::optional<std::string> app_group();
  static std::optional<std::string> keychain_group();

  // The app group's suite, or the standard one when there is no group or
  // its suite cannot be opened.
  static ostravane_platform::Defaults defaults();

  // The stored server URL, or the default while nothing (or a URL that
  // check_server_url refuses, which is logged) is stored.
  static std::string server_url();
  // Stores `url` after check_server_url; a refused URL stores nothing.
  static ostravane_types::Result<void> set_server_url(std::string_view url);

  // The folder "core" of the app group's container, or of "Ostravane" in
  // the XDG data folder; created 0700 (a failure is ignored here and shows
  // when the core opens its files).
  static std::filesystem::path data_directory();

  // The host's pretty name, else its host name, else "Mac".
  static std::string device_name();
};

}  // namespace ostravane_kit
