// The engine's database jobs: one lock, one query or transaction.

#include "ostravane_sync/db_jobs.hpp"

#include <chrono>

#include "ostravane_types/datetime.hpp"

namespace ostravane_sync::jobs {

using ostravane_localdb::LocalDb;

namespace {

// Reads the engine's own wall clock, so a clock given to the engine also governs the times of
// rows. The division drops the part below a second: 1999 ms becomes 1.
std::int64_t now_seconds(const SyncEngine& engine) {
  return static_cast<std::int64_t>(engine.clocks().wall_ms() / 1000);
}

}  // namespace

Result<std::vector<ostravane_types::model::ActivityRow>> recent_activity(SyncEngine& engine,
                                                                         std::uint32_t limit) {
  // The inner Result of the query is passed straight on, so a caller sees one error channel for
  // the lock and the query. The other single-query jobs below work the same way.
  return engine.db().with([limit](LocalDb& db) { return db.activity().recent(limit); });
}

Result<std::optional<Person>> person(SyncEngine& engine, std::string_view user_id) {
  return engine.db().with([user_id](LocalDb& db) { return db.account().person(user_id); });
}

Result<std::vector<UploadJob>> pending_uploads(SyncEngine& engine) {
  return engine.db().with([](LocalDb& db) { return db.uploads().pending(); });
}

Result<std::vector<std::int64_t>> retry_failed_uploads(SyncEngine& engine) {
  return engine.db().with([](LocalDb& db) { return db.uploads().retry_failed(); });
}

Result<std::optional<UploadJobState>> upload_job(SyncEngine& engine, std::int64_t upload) {
  return engine.db().with([upload](LocalDb& db) { return db.uploads().job(upload); });
}

// Resuming is the same update as pausing with the flag turned off; the bool is the answer of
// `set_paused`.
Result<bool> resume_upload(SyncEngine& engine, std::int64_t upload) {
  return engine.db().with([upload](LocalDb& db) { return db.uploads().set_paused(upload, false); });
}

Result<std::optional<std::int64_t>> upload_for_path(SyncEngine& engine, std::string_view path) {
  return engine.db().with([path](LocalDb& db) { return db.uploads().id_for_path(path); });
}

Result<QueuedUpload> queue_upload(SyncEngine& engine, const UploadJob& job) {
  // The clock is read before the database is entered, so time spent waiting for it does not shift
  // the time given to the row.
  const std::int64_t now = now_seconds(engine);
  // `replace` drops and queues inside one immediate transaction of its own.
  return engine.db().with([&job, now](LocalDb& db) { return db.uploads().replace(job, now); });
}

Result<std::optional<UploadState>> upload_state(SyncEngine& engine, std::int64_t upload) {
  return engine.db().with([upload](LocalDb& db) { return db.uploads().state(upload); });
}

Result<std::optional<ChunkHash>> sent_manifest(SyncEngine& engine, std::int64_t upload) {
  return engine.db().with([upload](LocalDb& db) { return db.uploads().sent(upload); });
}

// Stores the error as text with the upload, together with the decision whether to give up on it.
Result<void> record_failure(SyncEngine& engine, std::int64_t upload,
                            const ostravane_types::CoreError& error, bool will_retry,
                            bool job_gone) {
  // Only a retryable error on a job that still exists keeps the upload going: `will_retry` true
  // with `job_gone` false gives false here. The other three combinations give up, so a gone job
  // ends even after a passing error.
  const bool give_up = !will_retry || job_gone;
  // The text is made before the database is entered. The lambda refers to this local, which
  // outlives the call.
  const std::string text = error.to_string();
  return engine.db().with([&](LocalDb& db) { return db.uploads().fail(upload, text, give_up); });
}

Result<void> finish_upload(SyncEngine& engine, std::int64_t upload) {
  return engine.db().with([upload](LocalDb& db) { return db.uploads().finish(upload); });
}

// Stores the row of a new file and ties the upload to it. Both writes share one transaction,
// because the upload's link is only meaningful together with the node row.
Result<void> new_file_row(SyncEngine& engine, const NodeInfo& node, std::uint64_t seq,
                          std::int64_t upload) {
  return engine.db().transaction([&](LocalDb& db) -> Result<void> {
    // The node row goes in first, since the next step refers to its id. An error returns here
    // before the upload is touched.
    if (auto stored = db.nodes().upsert(node, seq); !stored) return stored;
    return db.uploads().set_node(upload, node.id);
  });
}

// Notes which manifest has been sent for the upload; `sent_manifest` reads it back.
Result<void> mark_sent(SyncEngine& engine, std::int64_t upload, const ChunkHash& manifest) {
  return engine.db().with([&](LocalDb& db) { return db.uploads().set_sent(upload, manifest); });
}

// The same upsert as in `new_file_row`, but with no upload to link, so a single statement under
// the lock is enough and no transaction is opened.
Result<void> node_row(SyncEngine& engine, const NodeInfo& node, std::uint64_t seq) {
  return engine.db().with([&](LocalDb& db) { return db.nodes().upsert(node, seq); });
}

// Drops the uploads queued for a node and deletes the node with what is below it, in one
// transaction. The caller gets the dropped uploads back only if both steps succeed.
Result<std::vector<DroppedUpload>> delete_node(SyncEngine& engine, const id::NodeId& node,
                                               std::uint64_t seq) {
  return engine.db().transaction([&](LocalDb& db) -> Result<std::vector<DroppedUpload>> {
    // The list is collected before the subtree goes, and kept in `dropped` for the return value.
    auto dropped = db.uploads().drop_for_node(node);
    if (!dropped) return dropped;
    // The delete's Result has another value type, so its error is wrapped anew instead of being
    // returned as it is.
    if (auto deleted = db.nodes().delete_subtree(node, seq); !deleted) {
      return std::unexpected(deleted.error());
    }
    return dropped;
  });
}

Result<std::optional<NodeInfo>> shelf_folder(SyncEngine& engine, const id::SpaceId& space,
                                             const id::NodeId& root) {
  // The folder is found by this fixed name directly below `root`. A folder of that name deeper in
  // the tree does not count.
  return name_in_folder(engine, space, root, "Shelf");
}

// Looks only at direct children of `folder`. A failed query is an error in the outer Result, while
// a missing name is an empty optional.
Result<std::optional<NodeInfo>> name_in_folder(SyncEngine& engine, const id::SpaceId& space,
                                               const id::NodeId& folder, std::string_view name) {
  return engine.db().with(
      [&](LocalDb& db) { return db.tree().child_by_name(space, folder, name); });
}

Result<std::optional<SpaceRow>> space_row(SyncEngine& engine, const id::SpaceId& space) {
  return engine.db().with([&](LocalDb& db) { return db.spaces().find(space); });
}

Result<std::uint64_t> live_node_count(SyncEngine& engine, const id::SpaceId& space) {
  return engine.db().with([&](LocalDb& db) { return db.nodes().count_live(space); });
}

// `seq` is signed here, unlike the unsigned `seq` of the node jobs, so a caller that holds both
// kinds has to convert.
Result<void> journal_position(SyncEngine& engine, const id::SpaceId& space, std::int64_t seq) {
  return engine.db().with([&](LocalDb& db) { return db.spaces().set_journal_seq(space, seq); });
}

Result<void> remove_space(SyncEngine& engine, const id::SpaceId& space) {
  // Runs as a transaction because the removal must not stop halfway and leave part of a space
  // behind.
  return engine.db().transaction([&](LocalDb& db) { return db.space_removal().remove(space); });
}

Result<bool> teammate_upload_progress(SyncEngine& engine,
                                      const ostravane_types::model::IncomingProgress& progress) {
  // Turns the engine's wall time into a DateTime and keeps the milliseconds, which `now_seconds`
  // would drop: 1500 ms is one and a half seconds after the epoch.
  const auto now = ostravane_types::DateTime::from_sys(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(engine.clocks().wall_ms())));
  return engine.db().with(
      [&](LocalDb& db) { return db.nodes().set_incoming_progress(progress, now); });
}

Result<std::optional<Manifest>> manifest_of(SyncEngine& engine, const id::VersionId& version) {
  return engine.db().with([&](LocalDb& db) { return db.manifests().for_version(version); });
}

// Files the manifest under its version, the key by which `manifest_of` looks it up.
Result<void> store_manifest(SyncEngine& engine, const id::VersionId& version,
                            const Manifest& manifest) {
  return engine.db().with([&](LocalDb& db) { return db.manifests().put(version, manifest); });
}

Result<void> materialized(SyncEngine& engine, const id::NodeId& node,
                          const std::optional<id::VersionId>& version) {
  // The row time is in whole seconds, as for queued uploads. An empty `version` is handed on as it
  // is.
  const std::int64_t now = now_seconds(engine);
  return engine.db().with(
      [&](LocalDb& db) { return db.local_state().set_materialized(node, version, now); });
}

// Pinning and unpinning share this one job; `pinned` is the new state, not a toggle.
Result<void> pin(SyncEngine& engine, const id::NodeId& node, bool pinned) {
  return engine.db().with([&](LocalDb& db) { return db.local_state().set_pinned(node, pinned); });
}

}  // namespace ostravane_sync::jobs
