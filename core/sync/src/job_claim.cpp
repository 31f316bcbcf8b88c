// Claims on queued uploads: this process's set of running jobs, and one
// flock per job for the other processes on the data directory.

#include "ostravane_sync/job_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "claim_files.hpp"

namespace ostravane_sync {

namespace fs = std::filesystem;
using ostravane_types::CoreError;
using ostravane_types::Result;
using ostravane_types::error::IoError;

namespace {

// The lock files of the jobs this process runs, by path. flock already keeps
// two opens of one file apart, but the set answers without touching the
// disk and keeps a job claimed within the process while its file is swapped.
std::mutex& running_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<std::string>& running() {
  static std::unordered_set<std::string> set;
  return set;
}

void forget(const fs::path& path) {
  std::lock_guard lock(running_mutex());
  running().erase(path.string());
}

}  // namespace

Result<std::optional<JobClaim>> JobClaim::take(const fs::path& data_dir, std::int64_t id) {
  const fs::path folder = data_dir / kClaimsFolder;
  const fs::path path = folder / (std::to_string(id) + ".lock");
  {
    std::lock_guard lock(running_mutex());
    if (!running().insert(path.string()).second) return std::optional<JobClaim>{};
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    forget(path);
    return std::unexpected(CoreError::io(IoError::from_errno(err)));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    forget(path);
    return std::unexpected(CoreError::io(IoError::from_errno(err)));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    forget(path);
    if (err == EWOULDBLOCK) return std::optional<JobClaim>{};
    return std::unexpected(CoreError::io(IoError::from_errno(err)));
  }
  return std::optional<JobClaim>(JobClaim(path, fd));
}

JobClaim::JobClaim(JobClaim&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

JobClaim& JobClaim::operator=(JobClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

JobClaim::~JobClaim() { release(); }

void JobClaim::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor lets go of the lock
  fd_ = -1;
  forget(path_);
}

void remove_claim_file(const fs::path& data_dir, std::int64_t id) {
  std::error_code ec;
  fs::remove(data_dir / kClaimsFolder / (std::to_string(id) + ".lock"), ec);
}

void JobClaim::remove_file() {
  if (fd_ < 0) return;
  std::error_code ec;
  fs::remove(path_, ec);  // already gone is fine
}

}  // namespace ostravane_sync
