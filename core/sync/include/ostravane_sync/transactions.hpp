#pragma once
// The engine's way to state.db from outside the engine: where what the
// service returned changes several rows that belong together, they change
// in one "BEGIN IMMEDIATE" transaction on the engine's connection, so
// another process sharing state.db never sees half of it and a failure
// leaves nothing half done; the single reads and writes the facade and the
// engine's parts make are below them, one lock each.
//
// Each function takes the engine's guarded connection, holds its lock for
// the whole transaction and runs its statements in a fixed order; the first
// failure rolls everything back and is returned (the local-database kind; a
// poisoned lock is "poisoned" before anything runs). None of them waits on
// the network or another lock while the transaction is open. Times are the
// caller's wall clock in whole seconds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ostravane_localdb/account.hpp"
#include "ostravane_localdb/guarded_db.hpp"
#include "ostravane_localdb/uploads.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_sync {

using ostravane_types::Result;
namespace id = ostravane_types::id;

// The feed row of a journal entry, or none for an operation the feed does
// not show (see ostravane_types/model/activity.hpp).
using ostravane_types::model::activity_row;
using ostravane_types::model::ActivityRow;

namespace transactions {

// The space list store: forgets every stored space the list lacks (all its
// rows, queued uploads included, each logged with how many uploads went),
// upserts the listed ones in list order (a new space at journal position 0,
// a known one keeping its position), and reads the list back, by name.
Result<std::vector<ostravane_localdb::SpaceRow>> store_space_list(
    ostravane_localdb::GuardedDb& db, const std::vector<ostravane_types::model::Space>& spaces);

// One snapshot page: every node upserted in page order at the snapshot's
// anchor, or at 1 when the anchor is 0 (so a later page of the journal
// from 0 still counts as newer).
Result<void> store_snapshot_page(ostravane_localdb::GuardedDb& db,
                                 const std::vector<ostravane_types::model::NodeInfo>& nodes,
                                 std::uint64_t anchor);

// Forgets a space: its nodes and their local state, mirror rows, queued
// uploads, activity and its row.
Result<void> remove_space(ostravane_localdb::GuardedDb& db, const id::SpaceId& space);

// Clears a space's tree for a reload: its nodes go and its anchor returns to
// 0, while its queued uploads, pins and other local state stay.
Result<void> reset_space_tree(ostravane_localdb::GuardedDb& db, const id::SpaceId& space);

// One journal page: the feed rows (nothing when there are none), then each
// entry's node at the entry's seq, a deletion marking the node's live
// subtree deleted at that seq, then the space's anchor at the last entry's
// seq (left as it is for a page without entries).
Result<void> apply_journal_page(ostravane_localdb::GuardedDb& db,
                                const std::vector<ActivityRow>& rows,
                                const std::vector<ostravane_types::model::JournalEntry>& entries,
                                const id::SpaceId& space);

// A node deleted on the service: it and its live descendants marked
// deleted at `seq`, and every queued upload of the node dropped; the
// dropped rows (their ids and staged paths).
Result<std::vector<ostravane_localdb::DroppedUpload>> delete_node_rows(
    ostravane_localdb::GuardedDb& db, const id::NodeId& node, std::uint64_t seq);

// The people of a member list, in list order; nobody is removed.
Result<void> store_people(ostravane_localdb::GuardedDb& db,
                          const std::vector<ostravane_types::model::Member>& members);

// What an accepted upload leaves: the node record the service returned at
// `seq`, the version's manifest, and the node materialised at that version
// as of `now_secs`.
Result<void> record_upload_commit(ostravane_localdb::GuardedDb& db, const id::VersionId& version,
                                  const ostravane_types::model::NodeInfo& node, std::uint64_t seq,
                                  const ostravane_types::manifest::Manifest& manifest,
                                  const id::NodeId& node_id, std::int64_t now_secs);

// ---- One statement each ------------------------------------------------------

// Queues an upload, dropping the queued saves the new one supersedes, in
// one immediate transaction of its own; the new row's id and the dropped
// saves. Nothing is queued when the older saves cannot be dropped.
Result<ostravane_localdb::QueuedUpload> queue_upload(ostravane_localdb::GuardedDb& db,
                                                     const ostravane_localdb::UploadJob& job,
                                                     std::int64_t now_secs);
Result<std::vector<ostravane_localdb::UploadJob>> pending_uploads(ostravane_localdb::GuardedDb& db);
// Failed uploads back to pending; their ids.
Result<std::vector<std::int64_t>> retry_failed_uploads(ostravane_localdb::GuardedDb& db);
Result<std::optional<ostravane_localdb::UploadJobState>> upload_job(
    ostravane_localdb::GuardedDb& db, std::int64_t upload);
Result<std::optional<ostravane_localdb::UploadState>> upload_state(ostravane_localdb::GuardedDb& db,
                                                                   std::int64_t upload);
// Unpauses one upload; whether its row changed.
Result<bool> resume_upload(ostravane_localdb::GuardedDb& db, std::int64_t upload);
Result<std::optional<std::int64_t>> upload_for_path(ostravane_localdb::GuardedDb& db,
                                                    std::string_view path);

// The node's row as the service gave it at `seq`.
Result<void> node_row(ostravane_localdb::GuardedDb& db,
                      const ostravane_types::model::NodeInfo& node, std::uint64_t seq);
// The live child of `folder` named `name`.
Result<std::optional<ostravane_types::model::NodeInfo>> name_in_folder(
    ostravane_localdb::GuardedDb& db, const id::SpaceId& space, const id::NodeId& folder,
    std::string_view name);

Result<std::optional<ostravane_types::manifest::Manifest>> manifest_of(
    ostravane_localdb::GuardedDb& db, const id::VersionId& version);
Result<void> store_manifest(ostravane_localdb::GuardedDb& db, const id::VersionId& version,
                            const ostravane_types::manifest::Manifest& manifest);
// The node's file is on this Mac at `version`, used at `now_secs`.
Result<void> materialized(ostravane_localdb::GuardedDb& db, const id::NodeId& node,
                          const std::optional<id::VersionId>& version, std::int64_t now_secs);
Result<void> pin(ostravane_localdb::GuardedDb& db, const id::NodeId& node, bool pinned);

Result<std::vector<ActivityRow>> recent_activity(ostravane_localdb::GuardedDb& db,
                                                 std::uint32_t limit);
Result<std::optional<ostravane_localdb::Person>> person(ostravane_localdb::GuardedDb& db,
                                                        std::string_view user_id);

}  // namespace transactions
}  // namespace ostravane_sync
