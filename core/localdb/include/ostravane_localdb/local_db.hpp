#pragma once
// LocalDb: one connection on the data directory's `state.db`, the SQLite
// file that every process of the client on this machine shares, and every
// query of the core as one of its operations.
//
// A LocalDb may move between threads but is never used by two at once: its
// owner keeps it behind a mutex (see guarded_db.hpp) for the whole of each
// operation and of each transaction.  Connections in several processes
// coordinate through SQLite alone: write-ahead logging, a 10 s busy timeout
// and transactions begun with "BEGIN IMMEDIATE".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/presence.hpp"
#include "ostravane_types/model/shelf.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_localdb {

using ostravane_types::CoreError;
using ostravane_types::Result;
namespace id = ostravane_types::id;

// The schema version this program writes.
inline constexpr int kSchemaVersion = 10;

// The local-database kind of CoreError carrying the access layer's text.
CoreError db_err(const sql::SqlError& e);

// The signed-in account as the accounts table holds it.
struct AccountRow {
  std::string user_id;
  std::string server_url;
  std::string device_id;
  bool operator==(const AccountRow&) const = default;
};

// A person the core has seen in a member list.
struct Person {
  std::string display_name;
  std::string email;
  bool operator==(const Person&) const = default;
};

// One row of the upload queue.  Ids are returned as stored.
// `enqueue_upload` ignores `id`, `attempts` and `error`.
struct UploadJob {
  std::int64_t id = 0;
  std::string space_id;
  std::optional<std::string> node_id;
  std::optional<std::string> parent_id;
  std::optional<std::string> name;
  std::string path;
  std::optional<std::string> base_version_id;
  std::optional<std::string> mime;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  bool operator==(const UploadJob&) const = default;
};

// A queue row together with its state text ("pending", "paused", "failed").
struct UploadJobState {
  UploadJob job;
  std::string state;
  bool operator==(const UploadJobState&) const = default;
};

// A queue row that a newer save (or a deleted node) removed.
struct DroppedUpload {
  std::int64_t id = 0;
  std::string path;
  bool operator==(const DroppedUpload&) const = default;
};

struct UploadCounts {
  std::uint64_t pending = 0;
  std::uint64_t failed = 0;
  bool operator==(const UploadCounts&) const = default;
};

// The newest queue row of a node reading a staged path.
struct UnfinishedUpload {
  std::int64_t id = 0;
  std::optional<ostravane_types::hash::ChunkHash> sent_manifest;
  bool operator==(const UnfinishedUpload&) const = default;
};

// The result of queueing a save that replaces older ones.
struct QueuedUpload {
  std::int64_t id = 0;
  std::vector<DroppedUpload> dropped;
  bool operator==(const QueuedUpload&) const = default;
};

// One row of the transfer board.
struct TransferRow {
  std::string id;  // "up-" + queue id, or "down-" + version id
  std::string space_id;
  std::optional<std::string> node_id;
  std::string name;
  std::string direction;  // "up" or "down"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t rate = 0;
  std::string state;
  std::optional<std::string> error;
  std::int64_t started_ms = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::string> app;
  bool operator==(const TransferRow&) const = default;
};

// One space the signed-in user reaches, with its journal anchor.
struct SpaceRow {
  id::SpaceId id;
  std::string name;
  ostravane_types::model::Role role = ostravane_types::model::Role::viewer;
  id::NodeId root_node_id;
  std::int64_t journal_seq = 0;
  bool operator==(const SpaceRow&) const = default;
};

// A file or folder the directory mirror placed below a mirrored folder.
struct MirrorRow {
  std::string rel_path;  // components separated by "/"
  id::NodeId node_id;
  ostravane_types::model::NodeKind kind = ostravane_types::model::NodeKind::file;
  std::optional<id::VersionId> version_id;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  bool operator==(const MirrorRow&) const = default;
};

// What this machine holds of a file; a node without a row has the default.
struct LocalState {
  std::optional<id::VersionId> materialized_version_id;
  bool pinned = false;
  bool dirty = false;  // no operation sets it
  std::optional<std::int64_t> last_access;  // seconds since 1970
  bool operator==(const LocalState&) const = default;
};

// The presence of one user on one file, merged over the user's devices.
struct PresenceRow {
  std::string space_id;
  std::string node_id;
  std::string user_id;
  std::string user_name;  // the greatest stored name (byte order)
  std::string state;      // "editing" when any device edits, else "viewing"
  std::int64_t expires_at = 0;  // the latest expiry, seconds since 1970
  bool operator==(const PresenceRow&) const = default;
};

class LocalDb {
 public:
  // Opens `path` for reading and writing (creating the folder and the file,
  // configuring the connection and migrating the schema in one immediate
  // transaction), or read-only (no folder, no pragma, no migration).
  static Result<LocalDb> open(const std::string& path, bool read_only = false);
  // A new private in-memory database with the current schema.
  static Result<LocalDb> open_in_memory();

  LocalDb(LocalDb&&) noexcept = default;
  LocalDb& operator=(LocalDb&&) noexcept = default;

  // ---- transactions run by the owners around series of operations
  Result<void> begin_immediate();
  Result<void> commit();
  // A failure of the rollback is ignored.
  void rollback();
  bool in_transaction() const { return !conn_.autocommit(); }

  // ---- settings, account, people, delivered notifications
  Result<void> set_setting(std::string_view key, std::optional<std::string_view> value);
  Result<std::optional<std::string>> setting(std::string_view key);
  Result<void> set_account(const std::optional<AccountRow>& account);
  Result<std::optional<AccountRow>> account();
  Result<void> put_person(std::string_view user_id, std::string_view display_name,
                          std::string_view email);
  Result<std::optional<Person>> person(std::string_view user_id);
  // True when this call recorded the id; recording a new id also forgets ids
  // recorded more than 90 days before `at` (seconds since 1970).
  Result<bool> mark_notification_delivered(std::string_view notification_id, std::int64_t at);

  // ---- spaces and journal anchors
  // By name, in byte order.
  Result<std::vector<SpaceRow>> spaces();
  Result<std::optional<SpaceRow>> space(const id::SpaceId& space);
  // A known space takes the new name, role and root and keeps its anchor.
  Result<void> upsert_space(const SpaceRow& row);
  // Forgets a space the user left: its nodes and their local state, mirror
  // rows, queued uploads, activity rows and its row.
  Result<void> remove_space(const id::SpaceId& space);
  // Clears a space's tree for a reload from a snapshot: its nodes go and its
  // anchor returns to 0; queued uploads, local file state, mirror rows and
  // activity stay.
  Result<void> reset_space_tree(const id::SpaceId& space);
  Result<std::int64_t> journal_seq(const id::SpaceId& space);
  Result<void> set_journal_seq(const id::SpaceId& space, std::int64_t seq);

  // ---- node store
  // Stores the node exactly as given (tombstone flag and upload in flight
  // included); a known node keeps the space it was first stored with.
  Result<void> upsert_node(const ostravane_types::model::NodeInfo& node, std::uint64_t seq);
  Result<std::optional<ostravane_types::model::NodeInfo>> node(const id::NodeId& node);
  Result<std::uint64_t> count_live(const id::SpaceId& space);
  Result<std::vector<ostravane_types::model::NodeInfo>> live_nodes(const id::SpaceId& space);
  // Marks the node and its live descendants deleted at `seq`; every id it
  // marked, the given one first.
  Result<std::vector<id::NodeId>> delete_subtree(const id::NodeId& node, std::uint64_t seq);
  Result<std::uint64_t> purge_tombstones(const id::SpaceId& space, std::uint64_t seq);
  // Moves a teammate's upload in flight forward; true when the row changed.
  Result<bool> set_incoming_progress(const ostravane_types::model::IncomingProgress& progress,
                                     ostravane_types::DateTime now);

  // ---- tree queries and local name search
  // Live children by name without regard to ASCII case.
  Result<std::vector<ostravane_types::model::NodeInfo>> children(const id::SpaceId& space,
                                                                 const id::NodeId& parent);
  Result<std::optional<ostravane_types::model::NodeInfo>> child_by_name(
      const id::SpaceId& space, const id::NodeId& parent, std::string_view name);
  // Rows below the folder down to 256 levels, tombstones included.
  Result<std::vector<ostravane_types::model::NodeInfo>> descendants(const id::NodeId& folder,
                                                                    std::int64_t limit);
  // Names of the folders holding the node, outermost first, without the
  // space's root: "A/B".
  Result<std::string> folder_path(const ostravane_types::model::NodeInfo& node);
  // Rows after the cursor (seq, node id) in (seq, node id) order, each with
  // its seq; the cursor (0, "") starts at the beginning.
  Result<std::vector<std::pair<ostravane_types::model::NodeInfo, std::uint64_t>>> nodes_after(
      const id::SpaceId& space, std::uint64_t after_seq, std::string_view after_node,
      std::int64_t page_size);
  Result<std::vector<ostravane_types::model::NodeInfo>> changed_since(const id::SpaceId& space,
                                                                      std::uint64_t seq);
  // Live, non-root nodes whose names contain every term (as plain text,
  // ASCII case ignored), those beginning with the first term first, newer
  // first.  The type word is none, "", "video", "image", "audio", "other"
  // or "folder".
  Result<std::vector<ostravane_types::model::NodeInfo>> search_names(
      const std::optional<id::SpaceId>& space, const std::vector<std::string>& terms,
      std::optional<std::string_view> type_word, std::int64_t limit);

  // ---- local file state
  Result<LocalState> local_state(const id::NodeId& node);
  Result<void> set_pinned(const id::NodeId& node, bool pinned);
  Result<void> set_materialized(const id::NodeId& node, const std::optional<id::VersionId>& version,
                                std::int64_t last_access);
  // Head versions of the live pinned nodes.
  Result<std::vector<id::VersionId>> pinned_versions();

  // ---- stored manifests
  // Stores the manifest's body under its hash (once) and maps the version
  // to it (replacing an earlier mapping).
  Result<void> put_manifest(const id::VersionId& version,
                            const ostravane_types::manifest::Manifest& manifest);
  // None when the version has no stored manifest; a body that does not read
  // fails with the invalid-request kind ("json: ...").
  Result<std::optional<ostravane_types::manifest::Manifest>> manifest_for(
      const id::VersionId& version);

  // ---- upload queue
  Result<std::int64_t> enqueue_upload(const UploadJob& job, std::int64_t created_at);
  Result<std::vector<DroppedUpload>> drop_superseded_uploads(
      const id::SpaceId& space, const std::optional<id::NodeId>& node,
      const std::optional<id::NodeId>& parent, const std::optional<std::string>& name);
  // drop_superseded_uploads and enqueue_upload in one transaction (a
  // savepoint when the caller's transaction is open already): a failure
  // leaves the older saves queued.
  Result<QueuedUpload> replace_upload(const UploadJob& job, std::int64_t created_at);
  Result<std::vector<DroppedUpload>> drop_uploads_for_node(const id::NodeId& node);
  Result<void> fail_upload(std::int64_t id, std::string_view error, bool gave_up);
  Result<bool> set_upload_paused(std::int64_t id, bool paused);
  Result<std::vector<std::int64_t>> retry_failed_uploads();
  Result<void> finish_upload(std::int64_t id);
  Result<void> set_upload_node(std::int64_t id, const id::NodeId& node);
  Result<void> set_upload_sent(std::int64_t id, const ostravane_types::hash::ChunkHash& manifest);
  Result<std::optional<ostravane_types::hash::ChunkHash>> upload_sent(std::int64_t id);
  Result<std::optional<std::string>> upload_state(std::int64_t id);
  // The row and its state, read by one statement: a row that is gone reads
  // as none.
  Result<std::optional<UploadJobState>> upload_job(std::int64_t id);
  Result<std::vector<UploadJob>> pending_uploads();
  Result<std::vector<UploadJob>> paused_uploads();
  Result<UploadCounts> upload_counts();
  Result<std::optional<std::int64_t>> upload_id_for_path(std::string_view path);
  Result<std::optional<std::string>> upload_state_for_path(std::string_view path);
  Result<std::optional<UnfinishedUpload>> unfinished_upload(const id::NodeId& node,
                                                            std::string_view path);
  Result<std::vector<std::string>> queued_upload_paths();

  // ---- transfer rows
  Result<void> put_transfer(const TransferRow& row);
  // Finished rows ("done", "failed", "cancelled") written at or after
  // `finished_since_ms`, other rows written at or after `running_since_ms`;
  // newest start first.
  Result<std::vector<TransferRow>> transfers(std::int64_t finished_since_ms,
                                             std::int64_t running_since_ms);
  Result<void> prune_transfers(std::int64_t before_ms);
  Result<void> cancel_transfer_row(std::string_view id, std::int64_t now_ms);

  // ---- mirror files
  Result<void> put_mirror(const id::SpaceId& space, const MirrorRow& row);
  Result<std::vector<MirrorRow>> mirror_files(const id::SpaceId& space);
  Result<void> remove_mirror(const id::SpaceId& space, std::string_view rel_path);
  // The path and everything below it ("a/b" and "a/b/...", not "a/bc").
  Result<void> remove_mirror_tree(const id::SpaceId& space, std::string_view rel_path);

  // ---- activity feed
  // Adds the rows not stored yet (a (space, seq) stored already keeps its
  // values), then keeps only the 500 newest rows of all spaces.  An empty
  // list does nothing.
  Result<void> add_activity(const std::vector<ostravane_types::model::ActivityRow>& rows);
  // Newest first (time, then seq), rows of known spaces only.
  Result<std::vector<ostravane_types::model::ActivityRow>> recent_activity(std::uint32_t limit);

  // ---- presence (times in seconds since 1970)
  // Stores a teammate's report; true when what people see of the file
  // changed, which gives the file a new revision.
  Result<bool> set_presence(const ostravane_types::model::Presence& presence);
  Result<std::vector<PresenceRow>> node_presence(const id::NodeId& node, std::int64_t now);
  Result<std::vector<PresenceRow>> space_presence(const id::SpaceId& space, std::int64_t now);
  // Deletes the rows expired at `now` and gives each file concerned a new
  // revision; the files, sorted, each once.
  Result<std::vector<std::pair<id::SpaceId, id::NodeId>>> expire_presence(std::int64_t now);
  // The highest revision; 0 before the first change.
  Result<std::int64_t> presence_rev();
  // The space's files changed after `rev`, by ascending revision.
  Result<std::vector<id::NodeId>> presence_changed_since(const id::SpaceId& space,
                                                         std::int64_t rev);

  // The connection itself, for the owner's own plain statements and tests.
  sql::Connection& connection() { return conn_; }

 private:
  explicit LocalDb(sql::Connection conn) : conn_(std::move(conn)) {}
  Result<std::vector<UploadJob>> upload_jobs(std::string_view condition,
                                             std::optional<std::int64_t> id);

  // Stores one device's report (removes its row when `state` is none) and
  // gives the file a new revision when what people see of it changed.
  Result<bool> store_presence(std::string_view space, std::string_view node,
                              std::string_view user, std::string_view device,
                              std::string_view user_name, std::optional<std::string_view> state,
                              std::int64_t expires_at);

  sql::Connection conn_;
};

}  // namespace ostravane_localdb
