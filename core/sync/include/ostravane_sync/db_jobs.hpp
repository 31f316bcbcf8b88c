#pragma once
// The engine's database jobs: each locks the engine's connection, runs one
// query or one transaction, unlocks and returns the result, called straight
// from the asynchronous code on the thread that runs it (never across a
// co_await). A poisoned lock fails every job with the local-database error
// "poisoned" and touches nothing; query errors come back unchanged.
//
// Jobs of two steps run as one "BEGIN IMMEDIATE" transaction: the second
// step runs only when the first succeeded, and a failure of either rolls
// both back, so another process never sees half of one.
//
// Times are the engine's wall clock (whole seconds for queue rows and
// local state).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_localdb/account.hpp"
#include "ostravane_localdb/spaces.hpp"
#include "ostravane_localdb/uploads.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_sync::jobs {

using ostravane_localdb::DroppedUpload;
using ostravane_localdb::Person;
using ostravane_localdb::QueuedUpload;
using ostravane_localdb::SpaceRow;
using ostravane_localdb::UploadJob;
using ostravane_localdb::UploadJobState;
using ostravane_localdb::UploadState;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::Manifest;
using ostravane_types::model::NodeInfo;

// ---- Activity and people ----------------------------------------------------

Result<std::vector<ostravane_types::model::ActivityRow>> recent_activity(SyncEngine& engine,
                                                                         std::uint32_t limit);
// The stored spaces: SyncEngine::spaces.
Result<std::optional<Person>> person(SyncEngine& engine, std::string_view user_id);

// ---- The upload queue -------------------------------------------------------

Result<std::vector<UploadJob>> pending_uploads(SyncEngine& engine);
// Failed uploads back to pending; their ids.
Result<std::vector<std::int64_t>> retry_failed_uploads(SyncEngine& engine);
Result<std::optional<UploadJobState>> upload_job(SyncEngine& engine, std::int64_t upload);
// Unpauses one upload; whether its row changed.
Result<bool> resume_upload(SyncEngine& engine, std::int64_t upload);
Result<std::optional<std::int64_t>> upload_for_path(SyncEngine& engine, std::string_view path);
// Drops the queued saves the new job supersedes and queues it, at the
// current time; the new row's id and the dropped saves. Nothing is queued
// when the older saves cannot be dropped.
Result<QueuedUpload> queue_upload(SyncEngine& engine, const UploadJob& job);
Result<std::optional<UploadState>> upload_state(SyncEngine& engine, std::int64_t upload);
Result<std::optional<ChunkHash>> sent_manifest(SyncEngine& engine, std::int64_t upload);
// Records an attempt's failure with the error's text. The row fails for
// good when the driver will not retry, or when it will but the job is
// gone; otherwise it stays pending for another attempt.
Result<void> record_failure(SyncEngine& engine, std::int64_t upload,
                            const ostravane_types::CoreError& error, bool will_retry,
                            bool job_gone);
Result<void> finish_upload(SyncEngine& engine, std::int64_t upload);
// Stores a new file's node and links the queued upload to it.
Result<void> new_file_row(SyncEngine& engine, const NodeInfo& node, std::uint64_t seq,
                          std::int64_t upload);
Result<void> mark_sent(SyncEngine& engine, std::int64_t upload, const ChunkHash& manifest);

// ---- The mirror -------------------------------------------------------------

Result<void> node_row(SyncEngine& engine, const NodeInfo& node, std::uint64_t seq);
// Drops the node's queued uploads and marks it and its subtree deleted at
// `seq`; the dropped uploads.
Result<std::vector<DroppedUpload>> delete_node(SyncEngine& engine, const id::NodeId& node,
                                               std::uint64_t seq);
// The live folder "Shelf" at the space's root.
Result<std::optional<NodeInfo>> shelf_folder(SyncEngine& engine, const id::SpaceId& space,
                                             const id::NodeId& root);
Result<std::optional<NodeInfo>> name_in_folder(SyncEngine& engine, const id::SpaceId& space,
                                               const id::NodeId& folder, std::string_view name);
Result<std::optional<SpaceRow>> space_row(SyncEngine& engine, const id::SpaceId& space);
Result<std::uint64_t> live_node_count(SyncEngine& engine, const id::SpaceId& space);
Result<void> journal_position(SyncEngine& engine, const id::SpaceId& space, std::int64_t seq);
// A space's local rows in every table, in one transaction.
Result<void> remove_space(SyncEngine& engine, const id::SpaceId& space);
// A teammate's upload in flight moved on, stamped now; whether the row
// changed.
Result<bool> teammate_upload_progress(SyncEngine& engine,
                                      const ostravane_types::model::IncomingProgress& progress);

// ---- Contents -----------------------------------------------------------------

Result<std::optional<Manifest>> manifest_of(SyncEngine& engine, const id::VersionId& version);
Result<void> store_manifest(SyncEngine& engine, const id::VersionId& version,
                            const Manifest& manifest);
// The node's file is on this Mac at `version`, used now.
Result<void> materialized(SyncEngine& engine, const id::NodeId& node,
                          const std::optional<id::VersionId>& version);
Result<void> pin(SyncEngine& engine, const id::NodeId& node, bool pinned);

}  // namespace ostravane_sync::jobs
