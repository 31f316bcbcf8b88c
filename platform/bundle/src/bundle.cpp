/*
 * Answers what the executable is called, where its group folders lie and what the host is named.
 * Table and host sources sit in one process-wide state that fills itself on first use, unless an
 * install came earlier. Readers copy a shared pointer under the mutex and then work on that
 * unchanging snapshot unlocked, so an install swaps the pointer without disturbing a read in
 * progress. The XDG folders bypass this state and are asked of Qt at each call.
 */
#include "ostravane_platform/bundle.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <memory>
#include <mutex>

namespace ostravane_platform {
namespace {

// A null pointer means neither read nor installed yet. What the pointers hold is const and gets
// replaced whole, never edited, so the mutex need only guard the pointers.
struct State {
  std::mutex mutex;
  std::shared_ptr<const BundleTable> table;
  std::shared_ptr<const HostSources> host;
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<const BundleTable> table() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.table) s.table = std::make_shared<const BundleTable>(generated_bundle_table());
  return s.table;
}

std::filesystem::path standard_location(QStandardPaths::StandardLocation where) {
  return std::filesystem::path(QStandardPaths::writableLocation(where).toStdString());
}

// machine-info is a list of shell-style assignments; the value may be
// quoted and may hold backslash escapes. Read up to 64 KiB.
std::optional<std::string> pretty_host_name(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // The size is tested before each read, so the text can pass 64 KiB by less than one buffer.
  while (text.size() < 64 * 1024) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal only interrupts the read, so it is retried; another error ends the loop like end of
    // file and keeps what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::optional<std::string> found;
  std::string_view rest = text;
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      // A quote opens only as the very first character: a"b" without an opening quote keeps both
      // marks.
      if (quote == 0 && (c == '"' || c == '\'') && value.empty() && i == 0) {
        quote = c;
      } else if (c == quote) {
        // Whatever follows the closing quote on the line is dropped.
        break;
      } else if (c == '\\' && quote != '\'' && i + 1 < line.size()) {
        // The next character is taken literally, so \" gives a quote and \n gives the letter n.
        // Single quotes keep the backslash, as does the end of the line.
        value += line[++i];
      } else {
        value += c;
      }
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    found = std::move(value);  // the last assignment wins, as in a shell
  }
  // An empty last assignment also hides an earlier name, and the caller falls back to the host
  // name.
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> system_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // Holding back one byte of the zeroed buffer keeps the name terminated even when it is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace

[[gnu::weak]] const BundleTable& generated_bundle_table() {
  static const BundleTable empty;
  return empty;
}

std::string BundleInfo::identifier() { return table()->identifier; }

std::optional<std::string> BundleInfo::string(std::string_view key) {
  // Holding the pointer keeps the iterator valid if another thread installs a table meanwhile.
  auto t = table();
  auto it = t->strings.find(key);
  if (it == t->strings.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> BundleInfo::access_groups() { return table()->access_groups; }

void BundleInfo::install(BundleTable table) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.table = std::make_shared<const BundleTable>(std::move(table));
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::filesystem::path xdg_data_home() {
  return standard_location(QStandardPaths::GenericDataLocation);
}

std::filesystem::path xdg_config_home() {
  return standard_location(QStandardPaths::GenericConfigLocation);
}

std::optional<std::filesystem::path> GroupContainer::url(std::string_view group) {
  if (!is_plain_file_name(group)) return std::nullopt;
  auto base = xdg_data_home();
  // Joining to an empty base would give a path relative to the working directory.
  if (base.empty()) return std::nullopt;
  return base / std::filesystem::path(std::string(group));
}

std::optional<std::string> Host::localized_name() {
  // The lock covers only the pointer copy; the file read and the host_name callback run without
  // it, so a callback may itself call install.
  std::shared_ptr<const HostSources> sources;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.host) s.host = std::make_shared<const HostSources>();
    sources = s.host;
  }
  if (auto pretty = pretty_host_name(sources->machine_info)) return pretty;
  auto name = sources->host_name ? sources->host_name() : system_host_name();
  if (name && name->empty()) return std::nullopt;
  return name;
}

void Host::install(HostSources sources) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.host = std::make_shared<const HostSources>(std::move(sources));
}

}  // namespace ostravane_platform
