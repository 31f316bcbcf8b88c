#pragma once
// SyncEngine: the one object through which a core object works on its data
// directory. Every process that opens the directory (the application, the
// Quick Look extension, each File Provider domain) builds its own engine;
// engines share nothing in memory and meet only on disk.
//
//   auto engine = SyncEngine::make({.data_dir = dir, .default_cache_limit = kDefaultCacheLimit},
//                                  api, delegate);
//   (*engine)->apply_transfer_settings();
//   auto watch = (*engine)->spawn_settings_watch();   // abort it when done with the engine
//
// The data directory as the engine lays it out (folders 0700):
//
//   state.db          the local database: one connection for the engine,
//                     a second for the transfer board
//   cache/chunks/     the chunk cache shared by every process
//   staging/          the engine's own staging area
//
// Everything mutable sits behind a lock of its own, held for one short step
// and never across a co_await; no operation here holds two at once. A lock
// left poisoned by a use that threw gives each operation its own outcome:
// the local-database error "poisoned", or nothing where an operation says
// so.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_apiclient/ws.hpp"
#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_cache/cache.hpp"
#include "ostravane_localdb/guarded_db.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_sync/clocks.hpp"
#include "ostravane_sync/guarded.hpp"
#include "ostravane_sync/host_delegate.hpp"
#include "ostravane_sync/job_claim.hpp"
#include "ostravane_sync/mirror_loading.hpp"
#include "ostravane_sync/presence.hpp"
#include "ostravane_sync/presence_reporter.hpp"
#include "ostravane_sync/read_pool.hpp"
#include "ostravane_sync/reader.hpp"
#include "ostravane_sync/transfer_board.hpp"
#include "ostravane_sync/upload_queue.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/notification.hpp"
#include "ostravane_types/model/presence.hpp"
#include "ostravane_types/model/space.hpp"
#include "ostravane_types/model/transfer.hpp"

namespace ostravane_sync {

using ostravane_blockclient::BlockClient;
using ostravane_blockclient::Limits;
using ostravane_localdb::UploadCounts;
using ostravane_types::CoreError;

// The chunk cache's limit when none is stored: 20 GiB.
inline constexpr std::uint64_t kDefaultCacheLimit = 20ull << 30;

struct EngineConfig {
  std::filesystem::path data_dir;
  // The cache's limit when the "cache_limit" setting is absent or no number.
  std::uint64_t default_cache_limit = kDefaultCacheLimit;
  // The wall clock of row times and of the realtime link; now_ms when empty.
  // Tests set their own.
  WallClock wall_ms;
};

// The state of the realtime connection.
enum class LinkState { connecting, connected, disconnected };
// "connecting", "connected", "disconnected".
std::string_view link_state_text(LinkState state);

struct RealtimeLink {
  LinkState state = LinkState::connecting;
  std::string detail;  // the last failure, say; empty when there is none
  // Wall-clock milliseconds at which `state` took its current value.
  std::uint64_t since_ms = 0;
  bool operator==(const RealtimeLink&) const = default;
};

// An upload the person paused or cancelled, noted per staged content path.
struct StoppedUpload {
  std::optional<id::NodeId> node_id;
  bool paused = false;
  bool operator==(const StoppedUpload&) const = default;
};

// The upload queue id in a transfer id: "up-" and a signed 64-bit decimal
// number (an optional sign, digits only). Anything else is the invalid
// request "not an upload: {id}".
Result<std::int64_t> upload_id(std::string_view transfer_id);

// The folder of the data directory where the File Provider extension
// stages the copies it saves.
inline constexpr std::string_view kFpStagingFolder = "fp-staging";

// Removes a staged copy an upload is finished with: only a regular file
// (a link is not followed) directly in {data_dir}/fp-staging, with the path
// and the data directory spelled without "." or "..". Anything else is left
// alone; never fails.
void discard_staged(const std::filesystem::path& data_dir, std::string_view path);

// The process id in the name of a temporary that materialisation writes in
// the staging folder ("{version}.partial{pid}-{n}" while chunks are
// assembled, "{target}.{pid}-{n}.part" while a copy is made); none for any
// other name.
std::optional<pid_t> staging_temporary_owner(std::string_view name);

// Removes the temporaries of `staging` whose owning process is gone (a live
// process keeps its own, whatever its age). Run when an engine starts: a
// materialisation killed midway leaves its temporary behind. Entries that
// cannot be read are skipped; never fails.
void remove_dead_temporaries(const std::filesystem::path& staging);

// An upload sends its missing chunks so that a teammate can read the file
// while it arrives: with three or more chunks, sorted by offset, the first
// chunk stays first, then come the chunks that end within the last MiB of
// the listed range, then all others in file order.
inline constexpr std::uint64_t kReadableTail = 1'048'576;
void readable_order(std::vector<ostravane_types::manifest::ChunkRef>& chunks);

// Chunk hashes per upload-session request.
inline constexpr std::size_t kHashesPerSession = 10'000;

// A notice that the user's membership changed: "space.invited",
// "space.role_changed" or "space.removed". The space list is refreshed
// after one.
bool is_membership_notice(const ostravane_types::model::Notification& notification);

// The words the local search looks for: the pieces of the query between
// runs of Unicode white space, the first 8, each in lower case (Unicode's
// full mapping).
std::vector<std::string> search_words(std::string_view query);

// The name of a new file's node: the name given (even an empty one); none is
// the invalid request "new file needs a name".
Result<std::string> new_file_name(const std::optional<std::string>& name);

// What changed in one space after a consumer's anchors (local_changes_*).
struct LocalChanges {
  std::vector<ostravane_types::model::NodeInfo> updated;  // live nodes, new or changed
  std::vector<id::NodeId> deleted;                        // tombstones
  std::uint64_t anchor = 0;                               // the space's journal anchor, read first
  std::uint64_t presence_anchor = 0;  // the highest presence revision of all spaces
  bool operator==(const LocalChanges&) const = default;
};

// A file or folder for an outside index, with where it sits.
struct IndexItem {
  ostravane_types::model::NodeInfo node;
  std::string space_name;
  std::string folder;  // the folders between the space root and the node; "" at the root
  bool operator==(const IndexItem&) const = default;
};

// The next changes of one space for an outside index. `cursor` goes back to
// index_done once the batch is written.
struct IndexBatch {
  id::SpaceId space_id;
  std::vector<IndexItem> upserts;
  std::vector<id::NodeId> removes;
  std::string cursor;  // "{seq}:{node id}:{mark}"
  bool more = false;   // the page used the whole limit
  bool operator==(const IndexBatch&) const = default;
};

// The download speed offline planning assumes without a measurement:
// 100 Mbit/s.
inline constexpr std::uint64_t kAssumedBytesPerSec = 12'500'000;

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
  struct Key {};

 public:
  // Lays the data directory out and builds the engine: the directory with
  // its missing parents, "state.db", the cache's "chunks" (scanned, so
  // chunks left by earlier runs count), "staging", the transfer board's own
  // connection, the read pool (12 permits, 4 reserved), the link
  // "connecting" since now, and the presence reporter. A step that fails
  // releases what was built before it and returns its error: io for a
  // folder, the database's own for "state.db". Nothing made on disk is
  // removed. The runtime's clock is the API client's runtime's.
  static Result<std::shared_ptr<SyncEngine>> make(EngineConfig config,
                                                  ostravane_apiclient::ApiClient api,
                                                  std::shared_ptr<HostDelegate> delegate);

  // For make() only.
  SyncEngine(Key, ostravane_apiclient::ApiClient api, std::filesystem::path data_dir,
             std::uint64_t default_cache_limit, Clocks clocks, ostravane_localdb::LocalDb db,
             std::shared_ptr<ostravane_cache::Cache> cache, std::shared_ptr<TransferBoard> board,
             BlockClient blocks, std::shared_ptr<ReadPool> read_pool,
             std::shared_ptr<PresenceReporter> presence, std::shared_ptr<HostDelegate> delegate);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // ---- What it holds ------------------------------------------------------

  const ostravane_apiclient::ApiClient& api() const { return api_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  std::uint64_t default_cache_limit() const { return default_cache_limit_; }
  const Clocks& clocks() const { return clocks_; }
  // The engine's connection; every use holds its lock for one step.
  ostravane_localdb::GuardedDb& db() { return db_; }
  const std::shared_ptr<ostravane_cache::Cache>& cache() const { return cache_; }
  const std::shared_ptr<TransferBoard>& board() const { return board_; }
  // The block gateway client, with the caps and the upload pause that the
  // settings set (its Limits).
  const BlockClient& blocks() const { return blocks_; }
  const std::shared_ptr<Limits>& limits() const { return blocks_.limits(); }
  const std::shared_ptr<ReadPool>& read_pool() const { return read_pool_; }
  const std::shared_ptr<PresenceReporter>& presence() const { return presence_; }
  const std::shared_ptr<HostDelegate>& delegate() const { return delegate_; }

  // ---- The realtime link ----------------------------------------------------

  // A copy; "disconnected" since 0 when the link's lock is poisoned.
  RealtimeLink link() const;
  // Replaces state and detail; the time moves only when the state changes.
  // A poisoned lock changes nothing.
  void set_link(LinkState state, std::string detail);

  // ---- Shared settings (settings.cpp) ----------------------------------------

  // Copies the stored settings into the live objects: each limit that reads
  // as a number into its pacer (otherwise the pacer keeps its rate, the
  // environment's seed included), the pause flag (paused exactly when "1"),
  // and presence sharing (off exactly when "0"). A read that fails counts as
  // not set. Never fails, logs nothing.
  void apply_transfer_settings();
  // Stores the limits (bytes per second, 0 for none) and the pause, then
  // applies them. The three writes are separate: a failed one stops there,
  // leaves the earlier ones and applies nothing.
  Result<void> set_transfer_settings(std::uint64_t upload, std::uint64_t download, bool paused);
  Result<void> set_share_presence(bool on);
  // The live switch, not the stored setting.
  bool share_presence() const;
  // Applies the settings at once and then every second, on the runtime of
  // the API client and its clock, so that settings written by any process
  // reach this engine within about a second. The task holds the engine
  // only while it applies; it ends at the first tick after the engine is
  // gone, or when its handle is aborted.
  ostravane_runtime::Task<void> spawn_settings_watch();

  // ---- The range read (read_range.cpp) --------------------------------------

  // The version's bytes [offset, offset + length), cut at its end; empty
  // (nothing observed, nothing fetched) from the end on or for length 0.
  // Feeds the reader's access pattern and read-ahead.
  static boost::asio::awaitable<Result<SharedBytes>> read_range(
      std::shared_ptr<ContentReader> reader, std::uint64_t offset, std::uint64_t length);

  // ---- Transfers (transfer_list.cpp) ----------------------------------------

  // The board's rows of the spaces held here, then the paused queued
  // uploads not on the board, with pause states brought up to date; with
  // uploads paused globally, running upload rows show paused. Nothing is
  // written back.
  Result<std::vector<TransferRow>> transfer_list();
  // Queued uploads pending and failed, of every process.
  Result<UploadCounts> upload_counts();
  // The queued upload's node; none when there is none or it cannot be read.
  std::optional<id::NodeId> upload_node(std::string_view transfer_id);
  // Pauses a pending or failed queued upload; whether the row changed.
  Result<bool> pause_upload(std::string_view transfer_id);
  // Only a new file's upload may be cancelled, while the file has no
  // version on the service; an edit may only be paused. Any read that
  // fails, the node's row included, answers false.
  bool upload_cancellable(std::string_view transfer_id);

  // ---- Local mirror reads the transfer list needs ---------------------------

  // Every space known here, by name in byte order.
  Result<std::vector<ostravane_localdb::SpaceRow>> spaces();
  // The node row, tombstones included.
  Result<std::optional<ostravane_types::model::NodeInfo>> node(const id::NodeId& node);
  // A name to show for a transfer: the given name, else the node's, else the
  // path's last component (invalid UTF-8 as U+FFFD), else "file".
  std::string display_name(const std::optional<id::NodeId>& node,
                           const std::optional<std::string>& name,
                           const std::filesystem::path& path);

  // ---- Presence: free functions over the engine in presence.hpp ------------

  // ---- Notifications (notifications.cpp) -------------------------------------

  // Hands each unread "version.superseded" notice to the host once: once
  // per engine (the handled set) and once per database (the delivered
  // record), whichever road brings it and however often. Other kinds and
  // read notices are ignored. Never fails; failures are logged.
  void on_notification(const ostravane_types::model::Notification& notification);

  // ---- Realtime events (ws_events.cpp) ---------------------------------------

  // Handles one event of the realtime socket: the link state, the pulls it
  // calls for, presence, notifications, teammates' uploads and the host
  // events that go with them. Never fails: every failure is logged (target
  // "ostravane_sync::engine") and the next step goes on. Ending the loop
  // after SignedOut, and re-subscribing after a membership notice, are the
  // caller's.
  boost::asio::awaitable<void> handle_ws_event(ostravane_apiclient::WsEvent event);

  // ---- Local mirror queries (mirror.cpp) ------------------------------------

  // The space's row; not found "space {id}" when it is not held here.
  Result<ostravane_localdb::SpaceRow> space(const id::SpaceId& space);
  // Live children of the folder, by name with ASCII case ignored; empty for
  // an id that is no folder of the space.
  Result<std::vector<ostravane_types::model::NodeInfo>> list_children(const id::SpaceId& space,
                                                                      const id::NodeId& folder);
  // Every live node below the root with its path from the root ("A/b.txt"),
  // sorted by path in byte order. Nodes under a deleted or missing folder,
  // in a parent cycle or deeper than 256 levels are left out.
  Result<std::vector<std::pair<std::string, ostravane_types::model::NodeInfo>>> tree(
      const id::SpaceId& space);
  // The live node at a path below the space's root: pieces split at "/",
  // empty ones skipped, each matched with ASCII case ignored; none when a
  // piece finds no child. Not found "space root" without the root's row.
  Result<std::optional<ostravane_types::model::NodeInfo>> resolve_path(const id::SpaceId& space,
                                                                       std::string_view path);
  // The local name search: the first 8 words of the query (split at Unicode
  // white space, lower-cased), each matched literally in the name; names
  // beginning with the first word first, then newest first. Each hit comes
  // with its folder path. A blank query finds nothing.
  Result<std::vector<std::pair<ostravane_types::model::NodeInfo, std::string>>> search_local(
      std::string_view query, const std::optional<id::SpaceId>& space,
      const std::optional<std::string>& type, std::uint32_t limit);
  // The space's journal anchor; 0 for a space not held here.
  Result<std::uint64_t> journal_seq(const id::SpaceId& space);
  // The space's pull lock, the same for the engine's life. Never fails.
  std::shared_ptr<ostravane_runtime::AsyncMutex> pull_lock(const id::SpaceId& space);

  // ---- The space list, members, snapshots and the journal pull: free
  // coroutines over the engine in mirror_loading.hpp ---------------------------

  // ---- Staged copies (staging.cpp) -------------------------------------------

  // Removes the regular files of `folder` (subfolders untouched) that no
  // queued upload names, by its text or as the same file (device and inode),
  // and whose later of creation and modification time is at least `min_age`
  // before the wall clock. The number removed; only reading the queue fails;
  // a folder that cannot be listed removes nothing.
  Result<std::uint64_t> prune_staged_uploads(const std::filesystem::path& folder,
                                             std::chrono::milliseconds min_age);
  // Removes the files of the engine's own staging folder last modified more
  // than `max_age` before the wall clock. An entry that vanishes or cannot be
  // read meanwhile is skipped. Io when the folder cannot be listed (what was
  // removed stays removed).
  Result<void> clean_staging(std::chrono::milliseconds max_age);

  // ---- Uploads (upload.cpp) --------------------------------------------------

  // Asks the service which of the manifest's chunks it lacks (10,000 hashes
  // per request; the first reply's ticket and gateway serve the uploads) and
  // stores each missing chunk once, in readable order, from the staged copy.
  // Progress goes to the transfer and, for a node, to the host: the bytes
  // the service held already, then those sent. The bytes sent; nothing is
  // asked for an empty manifest.
  boost::asio::awaitable<Result<std::uint64_t>> send_chunks(
      id::SpaceId space, ostravane_types::manifest::Manifest manifest, std::filesystem::path staged,
      std::optional<id::NodeId> node, std::shared_ptr<Transfer> transfer);

  // ---- Uploads in flight (incoming_reporter.cpp) -------------------------------

  // Keeps the announcement of an upload current for teammates: every second
  // the transfer's bytes done (at most `size`) go to the service when they
  // moved since the last accepted report, or 20 s after it when they did
  // not; the first report goes out after one second. A failed report is
  // dropped and tried again at the next tick. Runs on the API client's
  // runtime until its handle is aborted; never fails.
  ostravane_runtime::Task<void> spawn_incoming_reporter(id::SpaceId space, id::NodeId node,
                                                        ostravane_types::hash::ChunkHash hash,
                                                        std::uint64_t size,
                                                        std::shared_ptr<Transfer> transfer);

  // ---- The upload queue's notes (upload_job.cpp; the queue's coroutines are
  // in upload_queue.hpp) ---------------------------------------------------------

  // Notes a stopped upload by its staged path, paused or cancelled.
  void note_stopped(const ostravane_localdb::UploadJob& job);

  // ---- A staged copy's upload, for the user interface (upload_notes.cpp) ------

  // Hands over this process's note of the stopped upload reading `path` and
  // forgets it, so a second call gives none. None when there is no note.
  std::optional<StoppedUpload> take_stopped_upload(const std::string& path);
  // The state of the newest queued upload reading `path` (the path's text
  // as queued); none once no queued upload reads it.
  Result<std::optional<ostravane_localdb::UploadState>> upload_state_for_path(
      std::string_view path);

  // ---- Node changes around the queue (node_changes.cpp) ------------------------

  // Withdraws a new file's upload: its row and staged copy go (a running
  // job stops at its next row check), a paused or failed row's transfer is
  // shown cancelled, and the node made for the file is deleted (a failure
  // there is logged). An edit, or an id no queued row has, is the invalid
  // request "only a new file's upload can be cancelled; pause an edit
  // instead" and changes nothing. False when the row left the queue between
  // the check and the read (nothing done), true once cancelled.
  boost::asio::awaitable<Result<bool>> cancel_upload(std::string transfer_id);

  // Deletes the node on the service (one it no longer has counts as
  // deleted), then in one transaction marks it and its live descendants
  // deleted at the space's journal position and drops every queued upload
  // of it; each dropped upload's transfer is marked cancelled and its staged
  // copy discarded. Another service error changes nothing here.
  boost::asio::awaitable<Result<void>> delete_node(id::SpaceId space, id::NodeId node);
  // Creates a folder, or takes the parent's folder of that name, and
  // stores it at the space's journal position.
  boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> create_node(id::SpaceId space,
                                                                               id::NodeId parent,
                                                                               std::string name);

  // ---- Change feeds (change_feed.cpp) ----------------------------------------

  // The space's nodes written after the journal anchor `after` (tombstones
  // in `deleted`, live ones in `updated`, by journal order) and, given a
  // presence anchor, the live files whose presence alone changed after it.
  // Both anchors are read before the lists, all in one hold of the lock, so
  // a change committed meanwhile by another process comes again next time
  // rather than never.
  Result<LocalChanges> local_changes_with_presence(const id::SpaceId& space, std::uint64_t after,
                                                   std::optional<std::uint64_t> presence_after);

  // The next batch of the first space (by name) with anything after the
  // index's stored cursor; none when every space is up to date. The limit
  // is held to 1..10,000 rows. Nothing is stored: index_done does that.
  Result<std::optional<IndexBatch>> index_changes(std::string_view index_name, std::uint32_t limit);
  // Stores the cursor text as given for the index and space.
  Result<void> index_done(std::string_view index_name, const id::SpaceId& space,
                          std::string_view cursor);
  // Forgets the index's cursor in every space held here: a full pass next.
  Result<void> index_reset(std::string_view index_name);

  // ---- Offline planning (offline.cpp) ----------------------------------------

  // Every file under the node (or the file itself), depth first with each
  // folder's entries in reverse name order. Not found "node {id}" without a
  // row. Nodes met twice (a parent cycle) and anything deeper than 256
  // levels are left out.
  Result<std::vector<ostravane_types::model::NodeInfo>> files_under(const id::NodeId& node);
  // The download speed for estimates, in bytes per second, and whether it
  // was measured here. Never 0, never fails.
  std::pair<std::uint64_t, bool> planning_speed();

  // ---- The chunk cache's limit (cache_limit.cpp) -------------------------------

  // The stored "cache_limit" in bytes; default_cache_limit when there is no
  // row or the value is no number. Fails only when the setting cannot be read.
  Result<std::uint64_t> cache_limit();
  // The bytes of the chunk files after a rescan (other processes' count).
  Result<std::uint64_t> cache_usage();
  // Stores the limit (none: back to the default), then enforces it; the
  // bytes freed. Nothing is evicted when the write fails.
  Result<std::uint64_t> set_cache_limit(std::optional<std::uint64_t> limit);
  // Brings the cache under its limit, least recently used chunks first,
  // never removing a chunk of a pinned file's head version; the bytes freed
  // (0 when within the limit). When the pinned chunks alone are over the
  // limit every other chunk goes and the run still succeeds. Blocks on file
  // I/O: asynchronous callers run it on the blocking pool.
  Result<std::uint64_t> enforce_cache_limit();

  // ---- Version downloads (download.cpp) ----------------------------------------

  // A version's manifest: the stored one (no request), else the one a
  // download ticket brings, stored for the version before it is given, with
  // that ticket.
  struct VersionManifest {
    ostravane_types::manifest::Manifest manifest;
    std::optional<ostravane_types::model::DownloadTicket> ticket;
  };
  boost::asio::awaitable<Result<VersionManifest>> version_manifest(id::SpaceId space,
                                                                   id::VersionId version);
  // Every chunk of the version in the cache: only the missing ones travel,
  // shown as the transfer "down-{version}" whose total is their bytes, with
  // progress to the host and the board. Nothing missing: no ticket, no row.
  // A failure marks the row failed with the error's text; what arrived stays.
  boost::asio::awaitable<Result<ostravane_types::manifest::Manifest>> fetch_version(
      id::SpaceId space, id::NodeId node, id::VersionId version);
  // fetch_version, calling `planned` with the manifest once the cache's
  // missing chunks are known and before any of them is fetched (also when
  // none is missing), so that work on the chunks can follow the download.
  boost::asio::awaitable<Result<ostravane_types::manifest::Manifest>> fetch_version(
      id::SpaceId space, id::NodeId node, id::VersionId version,
      std::function<void(const ostravane_types::manifest::Manifest&)> planned);
  // fetch_version of a node whose name the caller holds already (a walk
  // over the mirror): the transfer row takes that name without looking the
  // node up again.
  boost::asio::awaitable<Result<ostravane_types::manifest::Manifest>> fetch_version(
      id::SpaceId space, id::NodeId node, id::VersionId version, std::string name);

  // ---- Materialisation and readers (materialize.cpp) --------------------------

  // The node's version (the given one, else its readable one) as a complete
  // file in the staging folder: "{node}-empty" (truncated) when there is no
  // version, "{version}" for a stored one, downloaded and assembled unless
  // it is there already (then nothing is asked, recorded or noted). A
  // non-empty `app` is noted for the download before it starts. The file
  // gets its name only once complete; after it the local state records the
  // version and the cache limit is enforced, and either failing fails the
  // call (the file stays for the next one).
  boost::asio::awaitable<Result<std::filesystem::path>> materialize(
      id::NodeId node, std::optional<id::VersionId> version, std::optional<std::string> app);
  // A reader of the version, from the engine's readers when one was used
  // within the last 120 s, else built over its manifest and kept. Notes the
  // file as viewed. A pseudo version "incoming:{hash}" gives a reader that
  // waits for the teammate's chunks, or, once that upload is over, a reader
  // of the node's head version (the not-found "the upload of {name} was
  // cancelled" when there is none).
  static constexpr std::chrono::seconds kReaderIdle{120};
  boost::asio::awaitable<Result<std::shared_ptr<ContentReader>>> content_reader(
      id::SpaceId space, id::NodeId node, std::string version);

  // ---- Renditions (renditions.cpp) ---------------------------------------------

  // "{data}/renditions/{version}.{kind}", the folder made (0700) when
  // missing; a kind other than letters, digits, "-" and "_" is the invalid
  // request `rendition kind "{kind}"`.
  Result<std::filesystem::path> rendition_path(const id::VersionId& version, std::string_view kind);
  // The rendition's file, rebuilt when the service's manifest differs from
  // its stamp; none (and the file removed) when the service has no such
  // rendition. While the service cannot be reached (network, 429, 5xx) an
  // existing file is served as it is.
  boost::asio::awaitable<Result<std::optional<std::filesystem::path>>> rendition_file(
      id::SpaceId space, id::VersionId version, std::string kind);

  // ---- Keep downloaded (offline_walk.cpp) ------------------------------------

  // Sets or clears the pinned mark of the node and, for a folder, of every
  // node below it, depth first; pinning fetches each file's head version.
  // Each node is handled once and the walk goes at most 256 levels down. A
  // failure stops the walk where it is.
  boost::asio::awaitable<Result<void>> offline_walk(id::NodeId node, bool pin);

  // ---- Observables for tests (the test_ prefix: nothing else reads them) ----

  // This installation's device as recorded with the stored session; none
  // when nobody is signed in.
  std::optional<id::DeviceId> test_own_device() const;
  // This process's note of the stopped upload reading `path`, left in
  // place (upload_job.cpp).
  std::optional<StoppedUpload> test_stopped_upload(const std::string& path);
  // local_changes_with_presence without a presence anchor (change_feed.cpp).
  Result<LocalChanges> test_local_changes_since(const id::SpaceId& space, std::uint64_t after);

 private:
  // The three fetch_version overloads: `name` names the transfer row when
  // given, else the node is looked up for it.
  static boost::asio::awaitable<Result<ostravane_types::manifest::Manifest>> fetch_version_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node, id::VersionId version,
      std::optional<std::string> name,
      std::function<void(const ostravane_types::manifest::Manifest&)> planned);

  struct ReaderEntry {
    std::shared_ptr<ContentReader> reader;
    ostravane_runtime::Clock::time_point last_used;
  };

  // A teammate's upload in flight as "incoming-{hash}" in the staging
  // folder, copied through the waiting reader in 8 MiB slices into a
  // pre-sized ".part" file of this call's own and renamed into place.
  boost::asio::awaitable<Result<std::filesystem::path>> copy_incoming(
      id::SpaceId space, id::NodeId node, ostravane_types::hash::ChunkHash hash);

  // The coroutine behind handle_ws_event: it holds the engine for as long
  // as it runs.
  static boost::asio::awaitable<void> handle_ws_event_with(std::shared_ptr<SyncEngine> self,
                                                           ostravane_apiclient::WsEvent event);
  // The coroutines behind the engine's other members that wait: each holds
  // the engine, taken by value, for as long as it runs (house rule 1).
  static boost::asio::awaitable<Result<bool>> cancel_upload_with(std::shared_ptr<SyncEngine> self,
                                                                 std::string transfer_id);
  static boost::asio::awaitable<Result<void>> delete_node_with(std::shared_ptr<SyncEngine> self,
                                                               id::SpaceId space, id::NodeId node);
  static boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> create_node_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId parent, std::string name);
  static boost::asio::awaitable<Result<VersionManifest>> version_manifest_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::VersionId version);
  static boost::asio::awaitable<Result<std::filesystem::path>> materialize_with(
      std::shared_ptr<SyncEngine> self, id::NodeId node_id, std::optional<id::VersionId> version,
      std::optional<std::string> app);
  static boost::asio::awaitable<Result<std::filesystem::path>> copy_incoming_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node_id,
      ostravane_types::hash::ChunkHash hash);
  static boost::asio::awaitable<Result<std::shared_ptr<ContentReader>>> content_reader_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId node_id, std::string version);
  static boost::asio::awaitable<Result<void>> offline_walk_with(std::shared_ptr<SyncEngine> self,
                                                                id::NodeId start, bool pin);
  static boost::asio::awaitable<Result<std::optional<std::filesystem::path>>> rendition_file_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space, id::VersionId version, std::string kind);
  static boost::asio::awaitable<Result<std::uint64_t>> send_chunks_with(
      std::shared_ptr<SyncEngine> self, id::SpaceId space,
      ostravane_types::manifest::Manifest manifest, std::filesystem::path staged,
      std::optional<id::NodeId> node, std::shared_ptr<Transfer> transfer);

  // One setting's stored value; not set when absent, unreadable or behind a
  // poisoned lock.
  std::optional<std::string> read_setting(std::string_view key);

  // A slot for an assembly that follows its download (materialize.cpp),
  // released when the returned handle goes; empty when the slots are taken.
  static std::shared_ptr<void> follow_slot(const std::shared_ptr<SyncEngine>& self,
                                           ostravane_runtime::Runtime& rt);

  ostravane_apiclient::ApiClient api_;
  std::filesystem::path data_dir_;
  std::filesystem::path staging_dir_;
  std::uint64_t default_cache_limit_;
  Clocks clocks_;
  ostravane_localdb::GuardedDb db_;
  std::shared_ptr<ostravane_cache::Cache> cache_;
  std::shared_ptr<TransferBoard> board_;
  BlockClient blocks_;
  std::shared_ptr<ReadPool> read_pool_;
  std::shared_ptr<PresenceReporter> presence_;
  std::shared_ptr<HostDelegate> delegate_;

  // The four maps, each under its own lock, empty at the start and kept
  // for the engine's life.
  // One pull lock per space, made on first use.
  Guarded<std::unordered_map<id::SpaceId, std::shared_ptr<ostravane_runtime::AsyncMutex>>>
      pull_locks_;
  // Uploads the person paused or cancelled, by staged content path.
  Guarded<std::unordered_map<std::string, StoppedUpload>> stopped_uploads_;
  // Notifications handled already.
  Guarded<std::unordered_set<id::NotificationId>> handled_notifications_;
  // Open content readers with their last use, by version text (a version
  // id, or the pseudo version of an upload in flight).
  Guarded<std::unordered_map<std::string, ReaderEntry>> readers_;
  // Assemblies following their download now.
  std::atomic<std::size_t> following_assemblies_{0};

  mutable Guarded<RealtimeLink> link_;
};

}  // namespace ostravane_sync
