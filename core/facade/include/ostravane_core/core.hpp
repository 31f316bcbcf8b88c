#pragma once
// OstravaneCore: the one object through which a host session reaches the
// core. Each session makes one over the shared data directory; every core
// object of a process runs on the process runtime (`rt`), built on first
// use with four workers named "ostravane-core" and kept until the process
// exits.
//
//   auto core = OstravaneCore::make(server_url, data_dir, tokens, delegate);  // or FfiError
//   (*core)->start_realtime();     // the application only
//   (*core)->logout();
//
// The core object is held through a shared pointer and may be called from
// any host thread at once. Dropping the last reference aborts the settings
// watch only: a realtime loop that runs keeps running with its own
// reference to the engine, and operations still running keep theirs.
//
// The operations of the following groups live beside this file, one source
// file per group.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_core/adaptors.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/frame.hpp"
#include "ostravane_core/parse.hpp"
#include "ostravane_core/realtime_slot.hpp"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_core {

class FfiCancel;

// The process runtime: built on first use (one build when several threads
// ask at once), never shut down.
ostravane_runtime::Runtime& rt();

struct CoreOptions {
  // The loop start_realtime spawns: the realtime loop (realtime_loop.hpp)
  // when empty. Tests hand in loops of their own.
  RealtimeLoop realtime_loop;
  // The runtime the core object runs on; the process runtime when null.
  // Tests pass one with a hand-moved clock.
  ostravane_runtime::Runtime* runtime = nullptr;
  // The wall clock of the engine's row times and file ages; the system's
  // when empty. Tests set their own.
  ostravane_sync::WallClock wall_ms;
  // The API client's transport settings (time limits); the defaults when
  // left alone. Tests shorten them.
  ostravane_http::ClientOptions http;
};

class OstravaneCore {
  struct Key {};

 public:
  // Builds, in this order: the runtime (entered for the rest of the
  // construction), the token adaptor, the API client over it, the engine
  // over `data_dir` (20 GiB cache limit while none is stored) with the
  // delegate adaptor; then applies the stored transfer settings and starts
  // the 1 s settings watch. An engine that cannot be built gives its error
  // through FfiError::from (a data directory that cannot be made: Io), and
  // nothing has been started.
  static std::expected<std::shared_ptr<OstravaneCore>, ostravane_ffi::FfiError> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate, CoreOptions options = {});

  OstravaneCore(Key, ostravane_runtime::Runtime& runtime, std::shared_ptr<Tokens> tokens,
                ostravane_apiclient::ApiClient api,
                std::shared_ptr<ostravane_sync::SyncEngine> engine, RealtimeLoop realtime_loop);
  // Aborts the settings watch; nothing else.
  ~OstravaneCore();
  OstravaneCore(const OstravaneCore&) = delete;
  OstravaneCore& operator=(const OstravaneCore&) = delete;

  // Spawns the realtime loop unless one is running (a loop that ended is
  // replaced). Idempotent.
  void start_realtime();
  // Asks the running loop, if any, to abort; does not wait for it.
  void stop_realtime();
  // Stops the realtime loop, ends this Mac's presence (the endings carry
  // their own copy of the tokens) and clears the stored tokens. Reports
  // nothing; leaves the database, the cache, the upload queue and the
  // settings watch alone. The core object stays usable for a new sign-in.
  void logout();

  // ---- Synchronous operations (local_reads.cpp, local_state.cpp) ------------
  //
  // They answer at once from what this Mac holds (the mirror, the queues,
  // the transfer board, the settings, the chunk cache, the stored tokens)
  // on the caller's thread, and never reach the network. Id arguments that
  // do not parse give Invalid "bad space id {quoted text}" / "bad node id {quoted text}";
  // every other failure is the core error through FfiError::from.

  // The spaces stored here, by name in byte order.
  Outcome<std::vector<ostravane_ffi::FfiSpace>> spaces();
  // The user of the stored tokens, read from the host's store at each call;
  // none when nothing readable is stored.
  std::optional<ostravane_ffi::FfiUser> current_user();
  // The space's stored journal position; 0 for a space not stored here.
  Outcome<std::uint64_t> anchor(std::string_view space_id);
  // The latest presence revision of all spaces; 0 before the first change.
  Outcome<std::uint64_t> presence_anchor();
  // The stored node, deleted or not; none when it is not stored.
  Outcome<std::optional<ostravane_ffi::FfiNode>> item(std::string_view node_id);
  // The live children of a folder, by name with ASCII case ignored.
  Outcome<std::vector<ostravane_ffi::FfiNode>> list_children(std::string_view space_id,
                                                             std::string_view parent_id);
  // The live node at a path below the space's root ("" is the root); none
  // when a piece names nothing. NotFound "space {id}" for a space not
  // stored, "space root" without the root's row.
  Outcome<std::optional<ostravane_ffi::FfiNode>> resolve_path(std::string_view space_id,
                                                              std::string_view path);
  // The space's changes after `anchor` and, given a presence anchor, the
  // live files whose teammates changed after it; both anchors of the batch
  // are read before the changes, so nothing that lands meanwhile is lost.
  Outcome<ostravane_ffi::FfiChangeBatch> changes_since(
      std::string_view space_id, std::uint64_t anchor,
      std::optional<std::uint64_t> presence_anchor);
  // The local name search (node_records.hpp).
  Outcome<std::vector<ostravane_ffi::FfiSearchHit>> search_local(
      std::string_view query, std::optional<std::string> space_id, std::optional<std::string> kind,
      std::uint32_t limit);
  // The teammates at work in the space now, editing first, on files that
  // are stored and not deleted.
  Outcome<std::vector<ostravane_ffi::FfiActiveFile>> active_now(std::string_view space_id);
  // The next batch of the outside index `index`; none when it is up to
  // date. The same batch comes again until index_done records it.
  Outcome<std::optional<ostravane_ffi::FfiIndexBatch>> index_changes(std::string_view index,
                                                                     std::uint32_t limit);
  Outcome<void> index_done(std::string_view index, std::string_view space_id,
                           std::string_view cursor);
  Outcome<void> index_reset(std::string_view index);

  // This process's realtime link, the queue's counts and the upload pause.
  Outcome<ostravane_ffi::FfiSyncStatus> sync_status();
  // Every process's transfers, newest first, with the paused queued
  // uploads; each with its time left and whether it may be cancelled.
  Outcome<std::vector<ostravane_ffi::FfiTransfer>> transfers();
  // Pauses a waiting or failed queued upload; whether it became paused.
  // Invalid "invalid request: not an upload: {id}" for another id.
  Outcome<bool> pause_transfer(std::string_view id);
  // This process's note of the paused or cancelled upload of a staged
  // copy, handed over once.
  std::optional<ostravane_ffi::FfiStoppedUpload> take_stopped_upload(std::string_view content_path);
  // "pending", "paused" or "failed" for the newest queued upload reading
  // the copy; none once it left the queue.
  Outcome<std::optional<std::string>> upload_state_for_path(std::string_view content_path);
  // Removes the staged copies that no queued upload reads and that are
  // older than 600 s; how many. Only the data directory's own "fp-staging"
  // folder is swept: any other `dir` removes nothing.
  Outcome<std::uint64_t> prune_staged_uploads(std::string_view dir);

  // This process's live caps and pause.
  ostravane_ffi::FfiTransferSettings transfer_settings();
  // Stores the upload cap, the download cap and the pause, in that order
  // (a failed write stops there and nothing is applied), then applies
  // them here at once; other processes follow within a second.
  Outcome<void> set_transfer_settings(const ostravane_ffi::FfiTransferSettings& settings);
  bool share_presence();
  Outcome<void> set_share_presence(bool on);

  // The chunk cache's limit in force: the stored one, else 20 GiB.
  Outcome<std::uint64_t> cache_limit_bytes();
  // The bytes the shared cache holds, rescanned (other processes add and
  // evict chunks); Io when the folder cannot be read.
  Outcome<std::uint64_t> cache_usage_bytes();
  // Stores the limit (none: back to the default) and evicts down to it;
  // the bytes freed.
  Outcome<std::uint64_t> set_cache_limit(std::optional<std::uint64_t> bytes);
  // Evicts least recently used chunks, never a pinned file's, down to the
  // limit; the bytes freed.
  Outcome<std::uint64_t> enforce_cache_limit();

  ostravane_runtime::Runtime& runtime() const { return *runtime_; }
  const ostravane_apiclient::ApiClient& api() const { return api_; }
  const std::shared_ptr<ostravane_sync::SyncEngine>& engine() const { return engine_; }
  const std::shared_ptr<Tokens>& tokens() const { return tokens_; }
  // Whether a realtime loop is held and has not ended.
  bool realtime_running() const { return realtime_.running(); }

  // ---- Asynchronous operations (frame.hpp) ----------------------------------
  // Each spawns its body as a task of its own and returns at once; ids are
  // parsed first, in the order each line gives, the first failure winning.

  // Content reads (src/content_reads.cpp). Space id, then node id: true at
  // once when the mirror holds the node (nothing is sent); otherwise the
  // space is pulled and the mirror asked again.
  Call<bool> ensure_item(std::string space_id, std::string node_id);
  // Space id: pulls the space and gives its journal anchor after the pull.
  Call<std::uint64_t> pull(std::string space_id);

  // Content reads that bring bytes here (src/content_ops.cpp). The version
  // id (when given) is parsed before the node id. Without a version the
  // node's readable one is read: its head, else a teammate's first upload
  // in flight. A cancel handle, when given, ends the call with Other
  // "cancelled"; without one the call runs to its own end.
  //
  // The path of the version as a complete file: "{node}-empty" when there
  // is no version.
  Call<std::string> materialize(std::string node_id, std::optional<std::string> version_id,
                                std::shared_ptr<FfiCancel> cancel = nullptr);
  // materialize, with the application that asked shown on the download's
  // transfer (only when the version had to be downloaded; "" is none).
  Call<std::string> materialize_for_app(std::string node_id, std::optional<std::string> version_id,
                                        std::optional<std::string> app_name,
                                        std::shared_ptr<FfiCancel> cancel = nullptr);
  // Writes the read window around [offset, offset + length) (read_window.hpp)
  // into `dest_path` at its own offsets, sparse, and gives the window and
  // the version's size; an empty file and zeros when there is no version.
  Call<ostravane_ffi::FfiRange> fetch_partial(std::string node_id,
                                              std::optional<std::string> version_id,
                                              std::uint64_t offset, std::uint64_t length,
                                              std::uint64_t alignment, std::string dest_path,
                                              std::shared_ptr<FfiCancel> cancel = nullptr);
  // The same window written into the existing file `dest_path` at its own
  // offsets, no other byte of it changed (never truncated; a missing file
  // fails): a caller's sparse copy of the file takes it directly.
  Call<ostravane_ffi::FfiRange> fetch_partial_in_place(std::string node_id,
                                                       std::optional<std::string> version_id,
                                                       std::uint64_t offset, std::uint64_t length,
                                                       std::uint64_t alignment,
                                                       std::string dest_path,
                                                       std::shared_ptr<FfiCancel> cancel = nullptr);
  // Space id, then version id; the kind goes to the engine unchanged. None
  // when the version has no rendition of that kind.
  Call<std::optional<std::string>> rendition_file(std::string space_id, std::string version_id,
                                                  std::string kind);

  // Versions and sidecars (src/version_ops.cpp). The space id first, then
  // the others in argument order. Only restore_version touches the mirror:
  // it pulls the space before it answers with the new head.
  Call<std::vector<ostravane_ffi::FfiVersion>> versions(std::string space_id, std::string node_id);
  // An empty label clears the name.
  Call<ostravane_ffi::FfiVersion> label_version(std::string space_id, std::string version_id,
                                                std::string label);
  Call<ostravane_ffi::FfiVersion> restore_version(std::string space_id, std::string version_id);
  // From `a` to `b`.
  Call<ostravane_ffi::FfiVersionCompare> compare_versions(std::string space_id, std::string a,
                                                          std::string b);
  Call<std::vector<ostravane_ffi::FfiSidecar>> sidecars(std::string space_id,
                                                        std::string version_id);

  // Spaces, plans and organisations (src/space_ops.cpp). create_space and
  // rename_space refresh the local space list (create_space also pulls the
  // new space) and answer with the local row; the others store nothing.
  Call<ostravane_ffi::FfiSpace> create_space(std::string name);
  Call<ostravane_ffi::FfiSpace> rename_space(std::string space_id, std::string name);
  Call<ostravane_ffi::FfiPlan> space_plan(std::string space_id);
  // Every listed space's plan, one request after another; the first failure
  // fails the whole list.
  Call<std::vector<ostravane_ffi::FfiPlan>> space_plans();
  Call<std::vector<ostravane_ffi::FfiSpaceOwner>> space_owners();
  Call<std::vector<ostravane_ffi::FfiOrg>> orgs();
  Call<ostravane_ffi::FfiOrg> create_org(std::string name);
  // The organisation id is the service's plain text, not parsed.
  Call<ostravane_ffi::FfiOrg> rename_org(std::string org_id, std::string name);

  // Members and devices (src/member_ops.cpp). members stores the people it
  // lists in one transaction.
  Call<std::vector<ostravane_ffi::FfiMember>> members(std::string space_id);
  // Space id, then role.
  Call<ostravane_ffi::FfiMember> add_member(std::string space_id, std::string email,
                                            std::string role);
  Call<void> remove_member(std::string space_id, std::string user_id);
  // Space id, user id, role.
  Call<ostravane_ffi::FfiMember> set_member_role(std::string space_id, std::string user_id,
                                                 std::string role);
  Call<std::vector<ostravane_ffi::FfiDevice>> devices();
  Call<void> revoke_device(std::string device_id);

  // Share links (src/share_ops.cpp). The node filter of `shares` compares
  // texts and is not parsed; revoked links are never listed.
  Call<std::vector<ostravane_ffi::FfiShare>> shares(std::string space_id,
                                                    std::optional<std::string> node_id);
  // Space id, then node id. An empty password counts as none.
  Call<ostravane_ffi::FfiShareLink> create_link(std::string space_id, std::string node_id,
                                                ostravane_ffi::FfiLinkOptions options);
  // A review link: comments allowed, no uploads, downloads allowed.
  Call<ostravane_ffi::FfiShareLink> create_review_link(std::string space_id, std::string node_id,
                                                       std::optional<std::string> password);
  // No review, downloads allowed.
  Call<ostravane_ffi::FfiShareLink> create_share_link(std::string space_id, std::string node_id,
                                                      bool allow_upload,
                                                      std::optional<std::string> password);
  // Share id, then space id.
  Call<void> revoke_share(std::string space_id, std::string share_id);

  // The service's search (src/search_ops.cpp): hits in the service's order,
  // with no teammates attached.
  Call<std::vector<ostravane_ffi::FfiSearchHit>> search(std::string query,
                                                        std::optional<std::string> space_id,
                                                        std::optional<std::string> kind,
                                                        std::uint32_t limit);

  // File creation and changes (src/file_ops.cpp). Each stores the node the
  // service answers with at the space's journal position before it
  // returns. create_file and create_folder: space id, then parent id; an
  // existing node of that name and kind is reused. With `content_path` (a
  // staged copy, left for the caller) create_file uploads it as the new
  // file's first version and awaits the upload; a paused, cancelled or
  // replaced upload ends the call with Other "cancelled".
  Call<ostravane_ffi::FfiNode> create_file(std::string space_id, std::string parent_id,
                                           std::string name,
                                           std::optional<std::string> content_path);
  Call<ostravane_ffi::FfiNode> create_folder(std::string space_id, std::string parent_id,
                                             std::string name);
  // Space id, node id, base version id (when given): the staged copy
  // uploaded as the file's new version (last save wins), replacing the
  // file's queued saves; awaits the upload.
  Call<ostravane_ffi::FfiSaveResult> save_content(std::string space_id, std::string node_id,
                                                  std::string content_path,
                                                  std::optional<std::string> base_version_id);
  // Rename and move. New parent (when given), space id, node id. Conditioned
  // on the local row's meta_rev (none without a row); refused as changed
  // meanwhile, it is sent once more on the revision the service reports.
  Call<ostravane_ffi::FfiNode> update_metadata(std::string space_id, std::string node_id,
                                               std::optional<std::string> new_name,
                                               std::optional<std::string> new_parent_id);
  // `delete`: to the space's trash (a node the service no longer has counts
  // as deleted); the local subtree is tombstoned and the node's queued
  // uploads are dropped, their transfers cancelled and copies removed.
  Call<void> delete_node(std::string space_id, std::string node_id);

  // The upload queue (src/queue_ops.cpp). Transfer ids are "up-{queue id}".
  // The pending uploads, one after another in queue order; how many
  // committed. A job that another run holds is skipped and not counted.
  Call<std::uint32_t> resume_uploads();
  // Failed uploads back to pending and run (only those); how many were put back.
  Call<std::uint64_t> retry_failed_uploads();
  // A paused upload back to pending and run to its end; false when it was
  // not paused. Invalid "invalid request: not an upload: {id}" for another id.
  Call<bool> resume_transfer(std::string id);
  // A new file's upload withdrawn and its file deleted; false when its row
  // left the queue meanwhile. Invalid "invalid request: only a new file's
  // upload can be cancelled; pause an edit instead" otherwise.
  Call<bool> cancel_transfer(std::string id);
  // The same for the newest upload reading the staged copy; false when
  // there is none or it is an edit's.
  Call<bool> cancel_upload_for_path(std::string content_path);
  // Previews, renditions and offline use (src/preview_ops.cpp,
  // src/offline_ops.cpp).
  // A URL a player streams the version (given, else the node's head) from:
  // the proxy, else its opening seconds, else the whole content, each asked
  // for only after the one before was not found. Version id (when given),
  // space id, node id. None, with nothing sent, for a node the mirror does
  // not hold or one without a head version (a folder, a first upload).
  Call<std::optional<ostravane_ffi::FfiPreview>> preview_stream(
      std::string space_id, std::string node_id, std::optional<std::string> version_id);
  // Where the service is with the version's previews. Space id, version id.
  Call<ostravane_ffi::FfiPreviewStatus> preview_status(std::string space_id,
                                                       std::string version_id);
  // Uploads the local file as the version's rendition of `kind` (only the
  // chunks the service lacks travel) and drops this Mac's stale copy. The
  // kind is checked before anything is sent.
  Call<void> put_rendition(std::string space_id, std::string version_id, std::string kind,
                           std::string path, std::string mime);
  // Brings the "thumb" renditions of the first four nodes here, one after
  // another; how many are local now. Every node id is parsed before the
  // space id.
  Call<std::uint32_t> prefetch_previews(std::string space_id, std::vector<std::string> node_ids);
  // The folder's size as the service counts it, and the times it takes at
  // the speed this Mac has been seeing. One request; nothing stored.
  Call<ostravane_ffi::FfiOfflineEstimate> offline_estimate(std::string space_id,
                                                           std::string node_id);
  // After a pull: keeps the node's files downloaded and pinned (or stops
  // keeping them), or, with `proxies_only`, fetches the proxies of its
  // videos.
  Call<ostravane_ffi::FfiOfflineResult> make_offline(std::string space_id, std::string node_id,
                                                     bool proxies_only, bool on);
  // "Keep downloaded" for one node and everything below it, from the
  // mirror as it stands (no pull).
  Call<void> set_pinned(std::string node_id, bool pinned);
  // ---- Teamwork: comments, actions, forks, the team shelf -------------------
  // (src/comment_ops.cpp, action_ops.cpp, fork_ops.cpp, shelf_ops.cpp; their
  // texts in team_texts.hpp). The space id is parsed first, then the node
  // id where there is one; the service's plain-text ids (comments, runs,
  // pipelines, shelf items) are not parsed and go into the path as one
  // encoded segment.

  // A file's threads flattened: each comment followed by its replies, depth
  // first in the service's order. With `include_resolved` the path asks for
  // resolved threads too ("?resolved=1"); the service decides.
  Call<std::vector<ostravane_ffi::FfiComment>> comments(std::string space_id, std::string node_id,
                                                        bool include_resolved);
  // A comment, or a reply to `parent_id`, optionally at a moment; the new
  // comment without any replies its answer carries.
  Call<ostravane_ffi::FfiComment> add_comment(std::string space_id, std::string node_id,
                                              std::string body, std::optional<std::uint64_t> at_ms,
                                              std::optional<std::string> parent_id);
  Call<void> resolve_comment(std::string space_id, std::string comment_id, bool resolved);

  // The actions whose accept list takes `mime` (an empty list takes every
  // file), available ones first, each group in the service's order.
  Call<std::vector<ostravane_ffi::FfiAction>> actions_for(std::string space_id,
                                                          std::optional<std::string> mime);
  // The parameters are checked first: absent, blank or JSON null send none;
  // text that is no JSON value is Invalid "params are not JSON: {why}".
  Call<ostravane_ffi::FfiRun> run_action(std::string space_id, std::string node_id,
                                         std::string action,
                                         std::optional<std::string> params_json);
  Call<ostravane_ffi::FfiRun> get_run(std::string space_id, std::string run_id);
  Call<std::vector<ostravane_ffi::FfiPipeline>> pipelines(std::string space_id);
  Call<void> set_pipeline_active(std::string space_id, std::string pipeline_id, bool active);

  Call<std::vector<ostravane_ffi::FfiFork>> forks(std::string space_id);
  // Creates the fork, then refreshes the local space list; a failed refresh
  // is the call's error although the fork exists. An empty path forks the
  // whole space.
  Call<ostravane_ffi::FfiFork> create_fork(std::string space_id, std::string name,
                                           std::optional<std::string> path);
  Call<std::vector<ostravane_ffi::FfiForkChange>> fork_changes(std::string fork_space_id);
  // An empty list applies every change; "force" and "dry_run" always go.
  Call<std::vector<ostravane_ffi::FfiForkChange>> apply_fork(std::string fork_space_id,
                                                             std::vector<std::string> paths,
                                                             bool force, bool dry_run);

  Call<std::vector<ostravane_ffi::FfiShelfItem>> shelf(std::string space_id);
  Call<ostravane_ffi::FfiShelfItem> shelf_add_text(std::string space_id, std::string text);
  Call<ostravane_ffi::FfiShelfItem> shelf_add_node(std::string space_id, std::string node_id);
  // Uploads the local file at `path` (read in place, never moved or
  // deleted) into the space's "Shelf" folder, made when missing, under the
  // first free name ("clip 2.mov"), then puts it on the shelf. A path that
  // is no regular file is Invalid before anything is sent; a paused or
  // cancelled upload ends it with Other "cancelled".
  Call<ostravane_ffi::FfiShelfItem> shelf_add_file(std::string space_id, std::string path);
  Call<void> shelf_remove(std::string space_id, std::string item_id);
  // Notifications, activity and the space list (src/notification_ops.cpp).
  // The first page of the user's notifications (at most 100), in the
  // service's order, each with its line of text (event_texts.hpp).
  Call<std::vector<ostravane_ffi::FfiNotification>> notifications(bool unread_only);
  // Marks one read on the service; nothing changes here. Invalid "bad
  // notification id" for a text that is no notification id.
  Call<void> mark_notification_read(std::string id);
  // The stored changes, newest first, at most `limit`, with the actors'
  // names: a space whose actors are not stored here has its members asked
  // once per call (a failure only logged: "Someone").
  Call<std::vector<ostravane_ffi::FfiActivity>> recent_activity(std::uint32_t limit);
  // The service's space list stored here; the stored list, by name.
  Call<std::vector<ostravane_ffi::FfiSpace>> refresh_spaces();
  // ---- Sign-in, delegated tokens, AI chat and failure reports ---------------
  // (src/signin_ops.cpp, token_ops.cpp, chat_ops.cpp, report_ops.cpp)

  // Sign-in. The requests carry no token; a sign-in stores the new session
  // through the token store (Io when it could not be stored) and answers
  // with the signed-in person only: the session's tokens never leave the
  // core.
  Call<void> login_start(std::string email);
  // An absent display name sends none; an empty one is sent.
  Call<ostravane_ffi::FfiUser> login_verify(std::string email, std::string code,
                                            std::optional<std::string> display_name,
                                            std::string device_name);
  Call<ostravane_ffi::FfiDesktopLogin> login_desktop_start(std::string device_name);
  // None while the sign-in waits for approval (202); Server with the
  // service's message alone once it expired or was collected (410).
  Call<std::optional<ostravane_ffi::FfiUser>> login_desktop_poll(std::string handle);
  // Starts a browser sign-in for another program on this Mac and approves it
  // with this session; the handle, which that program polls with.
  Call<std::string> approve_device_sign_in(std::string device_name, std::string platform);

  // Delegated tokens. A read-only token over one space (none or "": every
  // space), `ttl_secs` sent unchanged; the token goes to the caller only.
  Call<ostravane_ffi::FfiAgentToken> agent_read_token(std::optional<std::string> space_id,
                                                      std::uint64_t ttl_secs);
  // The id is sent as given, the empty text too.
  Call<void> revoke_agent_token(std::string id);
  // Grants to other applications that are not revoked, in the service's
  // order.
  Call<std::vector<ostravane_ffi::FfiConnectedApp>> connected_apps();
  Call<void> disconnect_app(std::string token_id);

  // One chat turn: each event of the streamed reply goes to `listener` on
  // the turn's task, one at a time, in order; the end of the reply ends the
  // turn. The request limit bounds each silence, not the whole turn. With
  // `cancel`, cancelling ends it at once with Other "cancelled".
  Call<void> ai_chat(std::optional<std::string> model,
                     std::vector<ostravane_ffi::FfiChatMessage> messages,
                     std::optional<std::string> system,
                     std::shared_ptr<ostravane_ffi::FfiChatListener> listener,
                     std::shared_ptr<FfiCancel> cancel);
  // The service's models, read loosely (odd keys read as empty or false).
  Call<ostravane_ffi::FfiAiModels> ai_models();
  Call<void> send_failure_report(ostravane_ffi::FfiFailureReport report);

 private:
  // Destroyed from the bottom up: the API client first, the watch last.
  ostravane_runtime::Runtime* runtime_;
  RealtimeLoop realtime_loop_;
  ostravane_runtime::Task<void> settings_watch_;
  RealtimeSlot realtime_;
  std::shared_ptr<ostravane_sync::SyncEngine> engine_;
  std::shared_ptr<Tokens> tokens_;
  ostravane_apiclient::ApiClient api_;
};

}  // namespace ostravane_core
