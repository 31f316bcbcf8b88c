#pragma once
// The claim a run takes on one queued upload before it starts, so that a job
// never runs twice at once: an entry in this process's set of running jobs,
// and an exclusive flock on the job's lock file "{data}/upload-claims/{id}.lock"
// for every other process. The kernel lets go of the lock when its process
// ends, however it ends, so a claim never outlives its holder.
//
// A claim says nothing about the row: a run re-reads the row after taking
// it, since the job may have finished meanwhile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ostravane_types/error.hpp"

namespace ostravane_sync {

// The folder of the data directory that holds the claims' lock files.
inline constexpr std::string_view kClaimsFolder = "upload-claims";

class JobClaim {
 public:
  // Claims queue row `id` of the data directory; none while a run in this
  // process or another holds it. Io when the folder or the lock file cannot
  // be made.
  static ostravane_types::Result<std::optional<JobClaim>> take(
      const std::filesystem::path& data_dir, std::int64_t id);

  JobClaim(JobClaim&& other) noexcept;
  JobClaim& operator=(JobClaim&& other) noexcept;
  JobClaim(const JobClaim&) = delete;
  JobClaim& operator=(const JobClaim&) = delete;
  // Lets go of the lock and of the set's entry.
  ~JobClaim();

  // Removes the lock file while the claim still holds it: for a row that is
  // gone for good (ids are never used again). A run that opens the old file
  // meanwhile finds the row gone once it has the lock, and does not run.
  void remove_file();

  const std::filesystem::path& path() const { return path_; }

 private:
  JobClaim(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace ostravane_sync
