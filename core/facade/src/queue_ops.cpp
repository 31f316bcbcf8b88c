// Control of the upload queue: resuming what is left over, retrying what
// gave up, resuming one paused upload, cancelling a new file's upload. Jobs
// run one after another within a call; each run takes the job's claim
// first, so a job another run holds (in this process or another) is left
// to that run.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "ops.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_core {

using namespace detail;
using ostravane_localdb::UploadJob;
namespace transactions = ostravane_sync::transactions;

namespace {

constexpr std::string_view kUploadsTarget = "ostravane_ffi::uploads";

// Runs each pending upload to its end before the next. One that fails does not stop the rest or
// fail the call: three jobs with one failure give 2.
asio::awaitable<Outcome<std::uint32_t>> resume_uploads_body(std::shared_ptr<SyncEngine> engine) {
  auto jobs = transactions::pending_uploads(engine->db());
  if (!jobs) co_return failed(jobs.error());
  std::uint32_t committed = 0;
  for (auto& job : *jobs) {
    // Logged before the job is moved into resume_job, which takes its path along.
    ostravane_log::info(kUploadsTarget, "resuming upload", {{"path", job.path}});
    auto queued = ostravane_sync::resume_job(engine, std::move(job));
    auto run = co_await std::move(queued);
    if (run) ++committed;
  }
  co_return committed;
}

// Puts the uploads that gave up back in the queue, then runs just those. The pending list must be
// read after the put-back, or they would not be in it.
asio::awaitable<Outcome<std::uint64_t>> retry_failed_body(std::shared_ptr<SyncEngine> engine) {
  auto put_back = transactions::retry_failed_uploads(engine->db());
  if (!put_back) co_return failed(put_back.error());
  const std::unordered_set<std::int64_t> ids(put_back->begin(), put_back->end());
  auto jobs = transactions::pending_uploads(engine->db());
  if (!jobs) co_return failed(jobs.error());
  for (auto& job : *jobs) {
    if (!ids.contains(job.id)) continue;  // waiting already: not this call's
    auto queued = ostravane_sync::resume_job(engine, std::move(job));
    (void)co_await std::move(queued);
  }
  // Counts the jobs put back, not the ones that then succeeded: five put back, of which two fail
  // again, still give 5.
  co_return static_cast<std::uint64_t>(ids.size());
}

asio::awaitable<Outcome<bool>> resume_transfer_body(std::shared_ptr<SyncEngine> engine,
                                                    std::string transfer_id) {
  auto id = ostravane_sync::upload_id(transfer_id);
  if (!id) co_return failed(id.error());
  auto resumed = transactions::resume_upload(engine->db(), *id);
  if (!resumed) co_return failed(resumed.error());
  // Nothing was resumed, so no run is started.
  if (!*resumed) co_return false;
  // The job is read in a second step, so it can disappear between the two; the resume itself did
  // happen, hence true below.
  auto job = transactions::upload_job(engine->db(), *id);
  if (!job) co_return failed(job.error());
  if (!*job) co_return true;  // gone meanwhile
  // The call waits for the run, but its result is dropped: true says that the upload was resumed,
  // not that it was committed.
  auto queued = ostravane_sync::resume_job(engine, std::move((*job)->job));
  (void)co_await std::move(queued);
  co_return true;
}

// Every error of cancel_upload reaches the caller here, while cancel_for_path_body asks
// upload_cancellable first and answers false for an upload that cannot be cancelled.
asio::awaitable<Outcome<bool>> cancel_transfer_body(std::shared_ptr<SyncEngine> engine,
                                                    std::string transfer_id) {
  auto cancelled = co_await engine->cancel_upload(std::move(transfer_id));
  if (!cancelled) co_return failed(cancelled.error());
  co_return *cancelled;
}

asio::awaitable<Outcome<bool>> cancel_for_path_body(std::shared_ptr<SyncEngine> engine,
                                                    std::string content_path) {
  auto id = transactions::upload_for_path(engine->db(), content_path);
  if (!id) co_return failed(id.error());
  // No upload for this path is a plain false, so the host may ask about any file.
  if (!*id) co_return false;
  // The engine's calls take the transfer id as text, built from the stored number: 42 becomes
  // "up-42".
  std::string transfer_id = "up-" + std::to_string(**id);
  // An edit's upload is no error here: it just is not cancelled.
  if (!engine->upload_cancellable(transfer_id)) co_return false;
  auto cancelled = co_await engine->cancel_upload(std::move(transfer_id));
  if (!cancelled) co_return failed(cancelled.error());
  co_return *cancelled;
}

}  // namespace

// The call completes after the last pending job has run, not once the jobs are started.
Call<std::uint32_t> OstravaneCore::resume_uploads() {
  return spawn_call<std::uint32_t>(*runtime_, resume_uploads_body(engine_));
}

Call<std::uint64_t> OstravaneCore::retry_failed_uploads() {
  return spawn_call<std::uint64_t>(*runtime_, retry_failed_body(engine_));
}

Call<bool> OstravaneCore::resume_transfer(std::string id) {
  return spawn_call<bool>(*runtime_, resume_transfer_body(engine_, std::move(id)));
}

Call<bool> OstravaneCore::cancel_transfer(std::string id) {
  return spawn_call<bool>(*runtime_, cancel_transfer_body(engine_, std::move(id)));
}

Call<bool> OstravaneCore::cancel_upload_for_path(std::string content_path) {
  return spawn_call<bool>(*runtime_, cancel_for_path_body(engine_, std::move(content_path)));
}

}  // namespace ostravane_core
