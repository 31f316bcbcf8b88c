#pragma once
// The upload queue's records: what a save asks for, and what a finished
// upload gives back. The queue itself is the `upload_queue` table; a row is
// a job, run at once by the task that queued it and resumable by any
// process sharing the data directory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ostravane_types/id.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_sync {

// A save to queue: an edit names its node and the version it started from,
// a new file its parent and name.
struct StageRequest {
  ostravane_types::id::SpaceId space_id;
  std::optional<ostravane_types::id::NodeId> node_id;
  std::optional<ostravane_types::id::NodeId> parent_id;
  std::optional<std::string> name;
  std::filesystem::path path;  // the staged copy
  std::optional<ostravane_types::id::VersionId> base_version_id;
  std::optional<std::string> mime;
};

// A finished upload.
struct SubmitOutcome {
  ostravane_types::model::NodeInfo node;
  ostravane_types::model::VersionInfo version;
  // The save this one replaced when the head had moved past its base.
  std::optional<ostravane_types::model::Superseded> superseded;
  std::uint64_t uploaded_bytes = 0;  // bytes of chunks actually sent
};

// Files of this size or larger are announced to teammates while they upload.
inline constexpr std::uint64_t kAnnounceThreshold = 16'777'216;
// Attempts a job makes in all, across runs.
inline constexpr std::uint32_t kMaxAttempts = 5;
// A running job reads its row this often.
inline constexpr std::chrono::milliseconds kStopWatchPeriod{500};
// The first retry wait; each later one doubles.
inline constexpr std::chrono::milliseconds kRetryUnit{250};
// The transfer row's heartbeat while a job runs.
inline constexpr std::chrono::seconds kUploadHeartbeat{10};

// The reporter of an announced upload wakes this often, and reports when
// the bytes sent have moved, or at least this long after its last accepted
// report while they have not.
inline constexpr std::chrono::seconds kIncomingReportPeriod{1};
inline constexpr std::chrono::seconds kIncomingIdleReport{20};
// How long an edit's presence report waits for the reporter's send lock.
inline constexpr std::chrono::seconds kPresenceLockWait{3};

}  // namespace ostravane_sync
