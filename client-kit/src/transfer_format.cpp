/*
 * Words the progress, speed and remaining time of transfers, and names the app behind an
 * executable. Sizes pass through one helper that keeps them within the signed range. The detail
 * line returns early for states with a fixed wording and otherwise joins the parts that are known.
 */
#include "ostravane_kit/transfer_format.hpp"

#include <limits>
#include <string_view>
#include <vector>

#include "ostravane_platform/text.hpp"

namespace ostravane_kit {
namespace {

using ostravane_platform::format_byte_count;
using ostravane_platform::localized;

std::string bytes(std::uint64_t n) {
  // The formatter takes a signed number; without this cap a count of 2^63 or more would turn
  // negative.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return format_byte_count(static_cast<std::int64_t>(n > kMax ? kMax : n));
}

}  // namespace

std::string TransferFormat::speed(std::uint64_t bytes_per_sec) {
  return bytes(bytes_per_sec) + "/s";
}

// Minutes alone are rounded up: 61 s gives (61 + 59) / 60 = 2 min, and 3599 s gives 60 min. From
// an hour on they are rounded down and left out when zero, so 7259 s reads "2 h left".
std::string TransferFormat::remaining(std::uint64_t s) {
  if (s < 5) return localized("a few seconds left");
  if (s < 60) return localized("%llu s left", {s});
  if (s < 3600) return localized("%lld min left", {static_cast<std::int64_t>((s + 59) / 60)});
  const std::uint64_t hours = s / 3600;
  const std::uint64_t rest = s % 3600;
  if (rest <= 59) return localized("%llu h left", {hours});
  return localized("%llu h %llu min left", {hours, rest / 60});
}

std::string TransferFormat::detail(const ostravane_ffi::FfiTransfer& t) {
  // A direction other than "up" gets the download wording.
  const bool up = t.direction == "up";
  if (t.state == "preparing") return up ? localized("Preparing…") : localized("Starting…");
  if (t.state == "paused") return localized("Paused");
  if (t.state == "retrying") {
    return t.error ? localized("Retrying: %@", {std::string_view(*t.error)})
                   : localized("Retrying…");
  }
  if (t.state == "failed") {
    return t.error ? localized("Failed: %@", {std::string_view(*t.error)}) : localized("Failed");
  }
  if (t.state == "done") {
    const std::string total = bytes(t.total);
    return up ? localized("Uploaded · %@", {std::string_view(total)})
              : localized("Downloaded · %@", {std::string_view(total)});
  }
  std::string line;
  auto add = [&line](const std::string& part) {
    // The separator goes only between parts, so the line reads right whichever part comes first.
    if (!line.empty()) line += " · ";
    line += part;
  };
  if (t.app && t.direction == "down") {
    add(localized("In full for %@", {std::string_view(*t.app)}));
  }
  const std::string done = bytes(t.done);
  const std::string total = bytes(t.total);
  add(localized("%@ of %@", {std::string_view(done), std::string_view(total)}));
  // A zero speed or an unknown remaining time is left out.
  if (t.bytes_per_sec != 0) add(speed(t.bytes_per_sec));
  if (t.eta_secs) add(remaining(*t.eta_secs));
  return line;
}

// Finds the nearest enclosing bundle by walking up: "/Applications/Foo.app/Contents/MacOS/foo"
// gives "Foo". An app nested in another gives the inner name.
std::optional<std::string> TransferFormat::app_name(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable) return std::nullopt;
  std::filesystem::path url = *executable;
  // Trailing separators name the same folder.
  while (url.has_relative_path() && !url.has_filename()) url = url.parent_path();
  const std::filesystem::path original = url;
  auto components = [](const std::filesystem::path& p) {
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
  };
  // The root counts as one component, so the walk ends there; its parent is itself and would loop
  // forever. A lone relative "Foo.app" is not examined and keeps its extension.
  while (components(url) >= 2) {
    if (url.extension() == ".app") return url.stem().string();
    url = url.parent_path();
  }
  std::string last = original.filename().string();
  // A path such as "/" has no last name to show.
  if (last.empty()) return std::nullopt;
  return last;
}

std::string TransferFormat::limit(std::uint64_t bytes_per_sec) {
  if (bytes_per_sec == 0) return "No limit";
  return speed(bytes_per_sec);
}

std::string CacheSizes::format(std::uint64_t n) { return bytes(n); }

}  // namespace ostravane_kit
