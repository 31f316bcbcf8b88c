/*
 * Takes, hands on and releases an exclusive flock, and unmounts the FUSE mounts an earlier run
 * left behind. The open descriptor is the lock: whichever `HostLock` holds it keeps the lock, and
 * closing it lets go. The clean-up crosses two lists, the paths in the record file and the
 * kernel's mountinfo, and unmounts just the points found in both. It must run after `take`
 * succeeded and before the new host mounts, since a live host's mounts would match in the same
 * way.
 */
#include "ostravane_mount/host_lock.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "ostravane_platform/fs.hpp"

extern char** environ;

namespace ostravane_mount {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPidBytes = 32;
constexpr std::size_t kMaxRecordBytes = 1 << 20;
constexpr std::size_t kMaxMountinfoBytes = 8 << 20;

// At most `limit` bytes of the file; empty when it cannot be read.
std::string read_bounded(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string out;
  char buffer[8192];
  // The last, short read sets the stream's fail state but still counts through `gcount`, so a
  // file's tail is kept. The size is checked before each read, so the text can pass `limit` by
  // most of a buffer and is cut afterwards.
  while (out.size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// "\040" and the like as the bytes they stand for.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands. "\040" gives (0 << 6)
    // | (4 << 3) | 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The words are views into `line`, so they are valid only as long as the text behind it.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// `point` with its folder's symbolic links resolved, as the kernel lists
// it. Only the folder is resolved: a dead mount point itself cannot be
// looked at (ENOTCONN).
fs::path resolved(const fs::path& point) {
  const fs::path p = point.lexically_normal();
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  if (ec || folder.empty()) return p;
  return (folder / p.filename()).lexically_normal();
}

}  // namespace

bool lazy_unmount(const fs::path& point) {
  // No shell is involved, so a folder name with blanks or quotes stays one argument.
  const char* argv[] = {"fusermount3", "-u", "-z", point.c_str(), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawnp` returns its error instead of setting errno. If the helper could not be started
  // or exited with a failure, the direct unmount below is tried.
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  }
  return ::umount2(point.c_str(), MNT_DETACH) == 0;
}

std::expected<HostLock, std::string> HostLock::take(const fs::path& file) {
  // The profile's data folder: its owner's alone.
  (void)ostravane_platform::fs::create_private_dirs(file.parent_path());
  // O_CLOEXEC keeps the descriptor out of programs started later, such as fusermount3: an
  // inherited copy would hold the lock after this process ended. There is no O_TRUNC because the
  // file may still carry the current holder's id, which the refusal reads.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected("The lock " + file.string() +
                           " could not be opened: " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because `close` may change errno.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      return std::unexpected("The lock " + file.string() +
                             " could not be taken: " + std::strerror(error));
    }
    std::string pid = read_bounded(file, kMaxPidBytes);
    // Only digits reach the message. The file can be empty while the lock is held, for instance
    // just before the holder writes its id.
    pid.erase(std::remove_if(pid.begin(), pid.end(), [](char c) { return c < '0' || c > '9'; }),
              pid.end());
    const std::string holder = pid.empty() ? "another process" : "process " + pid;
    return std::unexpected("The spaces of this profile are already shown as folders by " + holder +
                           " (the application or ostravane-mount); quit it first.");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, or a longer old id would show through: "99\n" over "12345\n" would leave
  // "99\n45\n", read back as 9945.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds even when the id could not be written.
  }
  return HostLock(fd);
}

// The source is left with -1, so its destructor neither empties the file nor releases the lock.
HostLock::HostLock(HostLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HostLock& HostLock::operator=(HostLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HostLock::~HostLock() {
  // A moved-from lock owns nothing. Otherwise the file is emptied before the close, while the lock
  // is still held; afterwards it could wipe the next holder's id.
  if (fd_ < 0) return;
  // Nobody holds it now: the next holder writes its own id.
  (void)::ftruncate(fd_, 0);
  ::close(fd_);
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const auto fields = words(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    // id parent major:minor root point options [optional...] - type source super
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Six fields come before any optional ones, so the dash is at index 6 or later: with one
    // optional field, "shared:1", it is at 7. Type and source are counted from the dash for that
    // reason.
    if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3) {
      continue;
    }
    // Decoded only after the split, so an escaped space in a folder name does not break the field
    // in two.
    out.push_back({unescape(fields[4]), unescape(*(dash + 1)), unescape(*(dash + 2))});
  }
  return out;
}

std::vector<fs::path> stale_mounts(const std::vector<MountEntry>& mounts,
                                   const std::vector<fs::path>& recorded) {
  std::set<fs::path> ours;
  for (const auto& p : recorded) ours.insert(resolved(p));
  std::vector<fs::path> out;
  for (const auto& m : mounts) {
    if (m.source != "ostravane" || (m.type != "fuse" && m.type != "fuse.ostravane")) continue;
    const fs::path point = m.point.lexically_normal();
    if (!ours.contains(point)) continue;
    if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
  }
  // The deepest first, so that a mount inside another goes before it.
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    // Compares the number of path components: "/a/b/c" has four with the root and goes before
    // "/a/b" with three.
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  return out;
}

std::vector<fs::path> read_mount_record(const fs::path& file) {
  const std::string text = read_bounded(file, kMaxRecordBytes);
  std::vector<fs::path> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    fs::path line(text.substr(at, end - at));
    // Drops blank lines too, as an empty path is not absolute.
    if (line.is_absolute()) out.push_back(std::move(line));
    at = end + 1;
  }
  return out;
}

std::vector<fs::path> clear_stale_mounts(const fs::path& record,
                                         const std::function<void(const std::string&)>& log) {
  const auto recorded = read_mount_record(record);
  if (recorded.empty()) return {};
  const auto mounts = parse_mountinfo(read_bounded("/proc/self/mountinfo", kMaxMountinfoBytes));
  std::vector<fs::path> cleared;
  for (const auto& point : stale_mounts(mounts, recorded)) {
    if (lazy_unmount(point)) {
      cleared.push_back(point);
      if (log) log("a stale mount of an earlier run was unmounted: " + point.string());
      std::error_code ec;
      // Removes the folder only if it is empty; an error is ignored, and the point still counts as
      // cleared.
      fs::remove(point, ec);
    } else if (log) {
      log("a stale mount of an earlier run could not be unmounted: " + point.string());
    }
  }
  return cleared;
}

}  // namespace ostravane_mount
