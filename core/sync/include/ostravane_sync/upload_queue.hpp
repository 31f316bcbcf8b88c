#pragma once
// The upload queue: what a save asks for, what a finished upload gives
// back, and the coroutines that run the queue's jobs over the engine. The
// queue itself is the `upload_queue` table; a row is a job, run at once by
// the task that queued it and resumable by any process sharing the data
// directory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_localdb/uploads.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_sync {

class JobClaim;
class SyncEngine;
class Transfer;
using ostravane_types::Result;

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

// ---- The queue's coroutines (upload_job.cpp) ----------------------------------
//
// Each takes the engine by value and holds it for as long as it runs.

// Queues a save, dropping the queued saves it supersedes (their transfers
// marked cancelled, their copies discarded), in one transaction that also
// claims the new job (so no other run can start it first), and runs its
// job at once: the result is the job's.
boost::asio::awaitable<Result<SubmitOutcome>> stage_upload(std::shared_ptr<SyncEngine> engine,
                                                           StageRequest request);
// Runs a job to its end: attempts raced fairly against the row's stop
// watch, failures of a retryable kind retried after 500 ms, 1 s, 2 s and
// 4 s (five attempts in all, counted across runs); a row paused or gone
// stops it with the cancelled error within the watch period. A committed
// edit then reports its author editing the file (3 s for the presence
// reporter's send lock, 5 s for the request; failures are logged).
// The caller holds the job's claim; once the run is over and the row is
// gone, the claim's lock file is removed.
boost::asio::awaitable<Result<SubmitOutcome>> run_job(std::shared_ptr<SyncEngine> engine,
                                                      ostravane_localdb::UploadJob job,
                                                      JobClaim claim);
// A queued job run again: its claim taken (a job another run holds, here
// or in another process, is not started: the conflict "upload {id} is
// running elsewhere"), its row read again and the job run only while the
// row is still pending (else the cancelled error); then the staged copy
// goes when the row is gone.
boost::asio::awaitable<Result<SubmitOutcome>> resume_job(std::shared_ptr<SyncEngine> engine,
                                                         ostravane_localdb::UploadJob job);
// One attempt: the node of a new file, the manifest, the announcement of
// a large file (its progress reporter running while the chunks move), the
// missing chunks, the commit and its local record.
// `sent` and `announced` are the run's records, which the attempt updates.
boost::asio::awaitable<Result<SubmitOutcome>> try_job(
    std::shared_ptr<SyncEngine> engine, std::shared_ptr<ostravane_localdb::UploadJob> job,
    std::shared_ptr<Transfer> transfer,
    std::shared_ptr<std::optional<ostravane_types::hash::ChunkHash>> sent,
    std::shared_ptr<std::optional<ostravane_types::hash::ChunkHash>> announced);
// Whether the commit of `sent` landed although its answer was lost: the
// node's head carries that manifest. Then the node is stored here and the
// outcome given (no bytes uploaded).
boost::asio::awaitable<std::optional<SubmitOutcome>> landed(std::shared_ptr<SyncEngine> engine,
                                                            ostravane_localdb::UploadJob job,
                                                            ostravane_types::hash::ChunkHash sent);
// Completes once the row is gone or paused, checked every 500 ms.
boost::asio::awaitable<void> watch_stop(std::shared_ptr<SyncEngine> engine, std::int64_t queue_id);

}  // namespace ostravane_sync
