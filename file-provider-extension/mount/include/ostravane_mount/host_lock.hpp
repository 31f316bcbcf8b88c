#pragma once
// One host of a profile's domains at a time, and what a crashed one left.
//
// `HostLock` is an exclusive lock (flock) on a file in the profile's data
// folder, taken by whichever program hosts the domains (the application or
// ostravane-mount) and held while it lives; the holder's process id is
// written into the file, so that a second program can say who holds it.
// The kernel lets go of the lock when the holder ends, however it ends.
//
// A host that was killed leaves its FUSE mounts behind: folders that answer
// "Transport endpoint is not connected". `clear_stale_mounts` finds the
// mounts of ours (file system name "ostravane") that the profile's record
// names, wherever the mount root was then (the application and
// ostravane-mount may use different ones), and unmounts them lazily
// (`fusermount3 -uz`), before the next host mounts again.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_mount {

class HostLock {
 public:
  // The lock file's name in the profile's data folder.
  static constexpr const char* kFileName = "host.lock";

  // Takes the lock on `file` (made 0600 when missing) at once, or says why
  // not: held by another host ("... process <pid> ..."), or the error.
  static std::expected<HostLock, std::string> take(const std::filesystem::path& file);

  HostLock(HostLock&& other) noexcept;
  HostLock& operator=(HostLock&& other) noexcept;
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;
  ~HostLock();

 private:
  explicit HostLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One FUSE mount as /proc/self/mountinfo lists it.
struct MountEntry {
  std::filesystem::path point;
  std::string type;    // "fuse.ostravane"
  std::string source;  // the file system name: "ostravane"
  bool operator==(const MountEntry&) const = default;
};

// The mounts of a mountinfo text (octal escapes in paths decoded); lines it
// cannot read are left out.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount points of ours (source "ostravane", type "fuse" or
// "fuse.ostravane") that `recorded` names; a recorded folder is compared
// with its symbolic links resolved, as the kernel lists mount points.
std::vector<std::filesystem::path> stale_mounts(const std::vector<MountEntry>& mounts,
                                                const std::vector<std::filesystem::path>& recorded);

// The mount points in a record file (one absolute path a line; at most
// 1 MiB read); nothing when there is none.
std::vector<std::filesystem::path> read_mount_record(const std::filesystem::path& file);

// Unmounts `point` lazily: through the setuid helper (`fusermount3 -u -z`,
// run with an argument list), else (as root) with umount2; true when it
// went.
bool lazy_unmount(const std::filesystem::path& point);

// Unmounts (lazily) this profile's stale mounts that the record file names, each with a log line;
// gives the folders it unmounted. Only for the holder of the profile's HostLock: any mount of the
// record is then a leftover of an earlier run.
std::vector<std::filesystem::path> clear_stale_mounts(
    const std::filesystem::path& record, const std::function<void(const std::string&)>& log);

}  // namespace ostravane_mount
