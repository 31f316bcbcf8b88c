// Staged copies: removing one copy an upload is finished with, the two
// sweeps of the staging folders, and the temporaries of dead processes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {
namespace {

namespace fs = std::filesystem;
using ostravane_localdb::LocalDb;

// A path with no "." or ".." component, so that its text says where it is.
bool plain_path(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// What a sweep needs to know of one directory entry, read without following
// a final symbolic link.
struct EntryTimes {
  dev_t dev = 0;
  ino_t ino = 0;
  bool regular = false;
  std::optional<std::int64_t> birth_ms;
  std::optional<std::int64_t> modified_ms;
};

std::int64_t ms_of(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::optional<EntryTimes> entry_times(const fs::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0) {
    return std::nullopt;
  }
  EntryTimes t;
  t.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  t.ino = sx.stx_ino;
  t.regular = (sx.stx_mask & STATX_TYPE) != 0 && S_ISREG(sx.stx_mode);
  if ((sx.stx_mask & STATX_BTIME) != 0) t.birth_ms = ms_of(sx.stx_btime);
  if ((sx.stx_mask & STATX_MTIME) != 0) t.modified_ms = ms_of(sx.stx_mtime);
  return t;
}

}  // namespace

void discard_staged(const std::filesystem::path& data_dir, std::string_view path) {
  // Only a copy the File Provider extension staged in this data directory's
  // own folder: spelled with no "." or "..", sitting directly in
  // {data_dir}/fp-staging, and a regular file itself. A folder of that name
  // elsewhere is the user's, and shelf uploads queue the user's own files.
  const fs::path p(path);
  const fs::path staging = data_dir / kFpStagingFolder;
  if (!p.has_filename() || !plain_path(p) || !plain_path(staging)) return;
  if (p.parent_path() != staging) return;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::unlink(p.c_str());
}

Result<std::uint64_t> SyncEngine::prune_staged_uploads(const std::filesystem::path& folder,
                                                       std::chrono::milliseconds min_age) {
  auto queued = db_.with([](LocalDb& db) { return db.uploads().queued_paths(); });
  if (!queued) return std::unexpected(queued.error());

  // A queued copy is known by its text and, where it exists, by its file:
  // the same copy spelled another way must not be swept.
  std::unordered_set<std::string> texts(queued->begin(), queued->end());
  std::set<std::pair<dev_t, ino_t>> files;
  for (const auto& q : *queued) {
    struct stat st {};
    if (::stat(q.c_str(), &st) == 0) files.emplace(st.st_dev, st.st_ino);
  }

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::uint64_t{0};
  const auto now = static_cast<std::int64_t>(clocks_.wall_ms());
  std::uint64_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path full = it->path();
    auto times = entry_times(full);
    if (!times || !times->regular) continue;
    // Age from the later of creation and modification: a copy rewritten
    // since it was made is as young as its contents.
    std::optional<std::int64_t> since = times->modified_ms;
    if (times->birth_ms && (!since || *times->birth_ms > *since)) since = times->birth_ms;
    if (!since || *since > now) continue;
    if (now - *since < min_age.count()) continue;
    if (texts.contains(full.string())) continue;
    if (files.contains({times->dev, times->ino})) continue;
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> SyncEngine::clean_staging(std::chrono::milliseconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(staging_dir_, ec);
  if (ec)
    return std::unexpected(CoreError::io(ostravane_types::error::IoError::from_error_code(ec)));
  const auto now = static_cast<std::int64_t>(clocks_.wall_ms());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path full = it->path();
    // Removed meanwhile (a materialisation finishing, another sweep), or
    // unreadable: the rest of the folder is still swept.
    auto times = entry_times(full);
    if (!times) continue;
    if (!times->regular || !times->modified_ms || *times->modified_ms > now) continue;
    if (now - *times->modified_ms > max_age.count()) (void)::unlink(full.c_str());
  }
  if (ec)
    return std::unexpected(CoreError::io(ostravane_types::error::IoError::from_error_code(ec)));
  return {};
}

std::optional<pid_t> staging_temporary_owner(std::string_view name) {
  // "{pid}-{n}", both decimal; the pid at least 1.
  auto owner = [](std::string_view tail) -> std::optional<pid_t> {
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return {};
    const auto digits = [](std::string_view t) {
      return t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto pid_text = tail.substr(0, dash);
    if (!digits(pid_text) || !digits(tail.substr(dash + 1))) return {};
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return {};
    return pid;
  };
  constexpr std::string_view kPart = ".part";
  constexpr std::string_view kPartial = ".partial";
  if (name.ends_with(kPart)) {
    const auto stem = name.substr(0, name.size() - kPart.size());
    const auto dot = stem.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
      if (auto pid = owner(stem.substr(dot + 1))) return pid;
    }
  }
  const auto at = name.rfind(kPartial);
  if (at != std::string_view::npos && at > 0) return owner(name.substr(at + kPartial.size()));
  return std::nullopt;
}

void remove_dead_temporaries(const std::filesystem::path& staging) {
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path full = it->path();
    const auto pid = staging_temporary_owner(full.filename().native());
    if (!pid) continue;
    // A process that exists (EPERM: one of another user) may still write.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)::unlink(full.c_str());
  }
}

}  // namespace ostravane_sync
