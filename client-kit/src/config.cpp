/*
 * Resolves where the client keeps its settings and data and which server it talks to. Group names
 * come from the bundle's information; the app group, when there is one, is tried first for both
 * the settings suite and the data directory, with the standard settings and the XDG data folder as
 * fallbacks. The server URL goes through check_server_url both when it is stored and when it is
 * read back.
 */
#include "ostravane_kit/config.hpp"

#include "ostravane_kit/server.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_kit {
namespace {

using ostravane_platform::BundleInfo;
using ostravane_platform::Defaults;

std::optional<std::string> group_value(std::string_view key) {
  auto value = BundleInfo::string(key);
  // A value still carrying the unexpanded prefix counts as absent, like an empty one, so callers
  // take their fallback instead of using it as a group name.
  if (!value || value->empty() || value->starts_with(OstravaneConfig::kUnexpandedPrefix)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> OstravaneConfig::app_group() { return group_value(kAppGroupKey); }

std::optional<std::string> OstravaneConfig::keychain_group() {
  return group_value(kKeychainGroupKey);
}

Defaults OstravaneConfig::defaults() {
  if (auto group = app_group()) {
    if (auto suite = Defaults::suite(*group)) return *suite;
  }
  return Defaults::standard();
}

std::string OstravaneConfig::server_url() {
  auto stored = defaults().string(kServerUrlKey);
  if (!stored) return default_server_url();
  // Checked again on reading, because the stored value need not have come through set_server_url.
  // A refused value is logged and left in the settings, not overwritten.
  if (!check_server_url(*stored)) {
    ostravane_platform::Log("ostravane.Ostravane", "Config")
        .error("the stored server URL is neither https nor http to this machine; using " +
               default_server_url());
    return default_server_url();
  }
  return *stored;
}

ostravane_types::Result<void> OstravaneConfig::set_server_url(std::string_view url) {
  if (auto allowed = check_server_url(url); !allowed) return allowed;
  return defaults().set(kServerUrlKey, url);
}

std::filesystem::path OstravaneConfig::data_directory() {
  std::optional<std::filesystem::path> base;
  if (auto group = app_group()) base = ostravane_platform::GroupContainer::url(*group);
  if (!base) base = ostravane_platform::xdg_data_home() / kSupportFolder;
  auto dir = *base / kDataFolder;
  (void)ostravane_platform::fs::make_private_dir(dir);
  return dir;
}

std::string OstravaneConfig::device_name() {
  return ostravane_platform::Host::localized_name().value_or(std::string(kFallbackDeviceName));
}

}  // namespace ostravane_kit
