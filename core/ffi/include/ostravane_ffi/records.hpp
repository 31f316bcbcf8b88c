#pragma once
// The records that cross between the core and the user interface.
//
// They are plain values: no handles, no references into the core, no
// behaviour.  The core builds a fresh record for every answer and the user
// interface gets a copy.  Each record's members are declared in the order in
// which they travel, and `wire_fields` next to it lists them once more in
// that order: writing and reading a record follow from that list alone
// (records.cpp).  The order is part of the interface and never changes.
//
// Times are milliseconds since 1970 UTC (`_ms`); the service's identifiers
// travel as their text form ("nod_01HZ...").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_ffi/wire.hpp"

namespace ostravane_ffi {

// Something the service can do to a file (transcribe, tag, convert).
struct FfiAction {
  std::string name;                  // the action's name
  std::string title;                 // the action's title for people
  std::string description;           // what it does
  bool available = false;            // the service is set up to run it
  std::optional<std::string> needs;  // what the service needs first, when it is not available
  bool operator==(const FfiAction&) const = default;
};
constexpr auto wire_fields(const FfiAction*) {
  return wire::fields<&FfiAction::name, &FfiAction::title, &FfiAction::description,
                      &FfiAction::available, &FfiAction::needs>;
}

// A teammate working with a file right now.
struct FfiActive {
  std::string user_id;    // the teammate's user id
  std::string user_name;  // the teammate's name for people
  bool editing = false;   // saved it recently; false: has it open, reading it
  bool operator==(const FfiActive&) const = default;
};
constexpr auto wire_fields(const FfiActive*) {
  return wire::fields<&FfiActive::user_id, &FfiActive::user_name, &FfiActive::editing>;
}

// What a teammate is doing, for the menu bar's "Active now".
struct FfiActiveFile {
  std::string space_id;
  std::string node_id;
  std::string name;       // the file's name
  std::string user_name;  // the teammate's name
  bool editing = false;   // editing rather than viewing
  bool operator==(const FfiActiveFile&) const = default;
};
constexpr auto wire_fields(const FfiActiveFile*) {
  return wire::fields<&FfiActiveFile::space_id, &FfiActiveFile::node_id, &FfiActiveFile::name,
                      &FfiActiveFile::user_name, &FfiActiveFile::editing>;
}

// One change for the menu bar's "who changed what".
struct FfiActivity {
  std::string space_id;
  std::string space_name;  // the space's name
  std::string node_id;     // the file or folder
  std::string name;
  bool is_dir = false;  // a folder
  // node.created, node.renamed, node.moved, node.deleted, node.restored, version.created, ...
  std::string op;
  std::string actor_name;  // who did it, for people
  std::string actor_kind;  // human, agent, plugin or other: a person or an AI
  bool by_me = false;      // the signed-in user did it
  std::int64_t at_ms = 0;  // when it happened
  std::string text;        // one line for a person to read, such as "Bob updated clip.mov"
  bool operator==(const FfiActivity&) const = default;
};
constexpr auto wire_fields(const FfiActivity*) {
  return wire::fields<&FfiActivity::space_id, &FfiActivity::space_name, &FfiActivity::node_id,
                      &FfiActivity::name, &FfiActivity::is_dir, &FfiActivity::op,
                      &FfiActivity::actor_name, &FfiActivity::actor_kind, &FfiActivity::by_me,
                      &FfiActivity::at_ms, &FfiActivity::text>;
}

// A short-lived, read-only token for an AI agent in the application's chat, and where to use it.
struct FfiAgentToken {
  std::string id;  // the token's id (for `revoke_agent_token`)
  std::string token;
  std::string mcp_url;                  // the service's MCP endpoint
  std::vector<std::string> scopes;      // the scopes granted
  std::optional<std::string> space_id;  // the one space it may read; absent: every space
  std::int64_t expires_at_ms = 0;       // when it stops working
  bool operator==(const FfiAgentToken&) const = default;
};
constexpr auto wire_fields(const FfiAgentToken*) {
  return wire::fields<&FfiAgentToken::id, &FfiAgentToken::token, &FfiAgentToken::mcp_url,
                      &FfiAgentToken::scopes, &FfiAgentToken::space_id,
                      &FfiAgentToken::expires_at_ms>;
}

// A model that Ostravane AI offers.
struct FfiAiModel {
  std::string id;           // the model's id
  std::string name;         // its name for people
  std::string provider;     // who provides it
  bool is_default = false;  // the service's default model
  bool operator==(const FfiAiModel&) const = default;
};
constexpr auto wire_fields(const FfiAiModel*) {
  return wire::fields<&FfiAiModel::id, &FfiAiModel::name, &FfiAiModel::provider,
                      &FfiAiModel::is_default>;
}

// The answer of the service's model list; off (no models) when the service has no AI key.
struct FfiAiModels {
  bool enabled = false;  // the service offers AI at all
  std::vector<FfiAiModel> items;
  bool operator==(const FfiAiModels&) const = default;
};
constexpr auto wire_fields(const FfiAiModels*) {
  return wire::fields<&FfiAiModels::enabled, &FfiAiModels::items>;
}

// Someone is uploading this file right now; it can already be opened.
struct FfiUploading {
  std::string by_name;      // who uploads
  std::uint64_t done = 0;   // bytes uploaded so far
  std::uint64_t total = 0;  // the upload's size
  bool operator==(const FfiUploading&) const = default;
};
constexpr auto wire_fields(const FfiUploading*) {
  return wire::fields<&FfiUploading::by_name, &FfiUploading::done, &FfiUploading::total>;
}

// A file or folder of a space.
struct FfiNode {
  std::string id;
  std::string space_id;                  // its space
  std::optional<std::string> parent_id;  // its folder; absent for a space root
  std::string name;
  bool is_dir = false;  // a folder
  // the File Provider content version: the version the file opens at; absent for folders and empty
  // new files; for a file whose first upload is still running, "incoming:" and the incoming
  // manifest's hash: it opens like any version while the chunks arrive
  std::optional<std::string> head_version_id;
  std::uint64_t size = 0;  // the size of that version (for an upload in progress, its final size)
  std::optional<std::string> mime;
  std::uint64_t meta_rev = 0;  // the File Provider metadata version
  std::int64_t mtime_ms = 0;   // the modification time
  // an upload (first or a new version) still running on someone's Mac
  std::optional<FfiUploading> uploading;
  // teammates viewing or editing this file now, editors first, never the signed-in user
  std::vector<FfiActive> active;
  bool operator==(const FfiNode&) const = default;
};
constexpr auto wire_fields(const FfiNode*) {
  return wire::fields<&FfiNode::id, &FfiNode::space_id, &FfiNode::parent_id, &FfiNode::name,
                      &FfiNode::is_dir, &FfiNode::head_version_id, &FfiNode::size, &FfiNode::mime,
                      &FfiNode::meta_rev, &FfiNode::mtime_ms, &FfiNode::uploading,
                      &FfiNode::active>;
}

// Changes of a space's local view after an anchor.
struct FfiChangeBatch {
  std::vector<FfiNode> updated;      // nodes added or changed
  std::vector<std::string> deleted;  // ids of nodes removed
  std::uint64_t anchor = 0;          // pass back as the next anchor (the File Provider sync anchor)
  // pass back as the next presence anchor (kept in the same sync anchor)
  std::uint64_t presence_anchor = 0;
  bool operator==(const FfiChangeBatch&) const = default;
};
constexpr auto wire_fields(const FfiChangeBatch*) {
  return wire::fields<&FfiChangeBatch::updated, &FfiChangeBatch::deleted, &FfiChangeBatch::anchor,
                      &FfiChangeBatch::presence_anchor>;
}

// One message of a conversation that the application keeps.
struct FfiChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  bool operator==(const FfiChatMessage&) const = default;
};
constexpr auto wire_fields(const FfiChatMessage*) {
  return wire::fields<&FfiChatMessage::role, &FfiChatMessage::content>;
}

// A person or an agent of the service.
struct FfiUser {
  std::string id;
  std::string email;         // the e-mail address
  std::string display_name;  // the name for people
  // an AI agent or service account rather than a person: the user interface shows the agent mark
  bool is_agent = false;
  bool operator==(const FfiUser&) const = default;
};
constexpr auto wire_fields(const FfiUser*) {
  return wire::fields<&FfiUser::id, &FfiUser::email, &FfiUser::display_name, &FfiUser::is_agent>;
}

// One review comment. Threads come flattened: a comment, then its replies.
struct FfiComment {
  std::string id;
  std::optional<std::string> parent_id;  // set on replies: the comment they answer
  FfiUser author;                        // who wrote it
  // who wrote it, as people should read it (a reviewer's own name on review links)
  std::string author_name;
  std::string body;
  std::optional<std::uint64_t> at_ms;   // milliseconds into the media, for comments on a moment
  std::optional<std::string> at_label;  // "1:05" for `at_ms`, ready to show
  bool resolved = false;                // the thread is marked done
  std::int64_t created_ms = 0;          // when it was written
  bool operator==(const FfiComment&) const = default;
};
constexpr auto wire_fields(const FfiComment*) {
  return wire::fields<&FfiComment::id, &FfiComment::parent_id, &FfiComment::author,
                      &FfiComment::author_name, &FfiComment::body, &FfiComment::at_ms,
                      &FfiComment::at_label, &FfiComment::resolved, &FfiComment::created_ms>;
}

// An application that someone let in through OAuth (an MCP client, an editor plug-in).
struct FfiConnectedApp {
  std::string token_id;  // the grant's token id; disconnecting revokes it
  std::string name;      // the application's name
  std::string can;       // a summary of its scopes in words
  // the spaces it may reach; absent: every space
  std::optional<std::vector<std::string>> space_ids;
  std::optional<std::int64_t> last_used_ms;  // when it last acted
  std::int64_t created_ms = 0;               // when it was let in
  bool operator==(const FfiConnectedApp&) const = default;
};
constexpr auto wire_fields(const FfiConnectedApp*) {
  return wire::fields<&FfiConnectedApp::token_id, &FfiConnectedApp::name, &FfiConnectedApp::can,
                      &FfiConnectedApp::space_ids, &FfiConnectedApp::last_used_ms,
                      &FfiConnectedApp::created_ms>;
}

// A started browser sign-in: open `url`, then poll with `handle` every couple of seconds until
// `expires_at_ms`.
struct FfiDesktopLogin {
  std::string url;                 // the page to open in the default browser
  std::string handle;              // passed to `login_desktop_poll`
  std::int64_t expires_at_ms = 0;  // when the sign-in lapses
  bool operator==(const FfiDesktopLogin&) const = default;
};
constexpr auto wire_fields(const FfiDesktopLogin*) {
  return wire::fields<&FfiDesktopLogin::url, &FfiDesktopLogin::handle,
                      &FfiDesktopLogin::expires_at_ms>;
}

// One of the account's signed-in devices.
struct FfiDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::optional<std::int64_t> last_seen_ms;  // when it was last seen
  bool revoked = false;                      // signed out by the account
  bool current = false;                      // this device
  bool operator==(const FfiDevice&) const = default;
};
constexpr auto wire_fields(const FfiDevice*) {
  return wire::fields<&FfiDevice::id, &FfiDevice::name, &FfiDevice::platform,
                      &FfiDevice::last_seen_ms, &FfiDevice::revoked, &FfiDevice::current>;
}

// What failed on this Mac, for the failure reports the person can turn on in the settings.
struct FfiFailureReport {
  std::string kind;         // mount, upload or download
  std::string message;      // the failure's message
  std::string detail;       // more detail
  std::string app_version;  // the application's version
  std::string os;           // the operating system
  std::string device;       // the device's description
  std::string log_tail;     // the last lines of the application's log
  bool operator==(const FfiFailureReport&) const = default;
};
constexpr auto wire_fields(const FfiFailureReport*) {
  return wire::fields<&FfiFailureReport::kind, &FfiFailureReport::message,
                      &FfiFailureReport::detail, &FfiFailureReport::app_version,
                      &FfiFailureReport::os, &FfiFailureReport::device,
                      &FfiFailureReport::log_tail>;
}

// A fork (sandbox copy) of a space.
struct FfiFork {
  std::string space_id;  // the fork's own space
  std::string name;
  std::string path;             // the folder of the origin it copies ("/" for all of it)
  std::int64_t created_ms = 0;  // when it was made
  bool operator==(const FfiFork&) const = default;
};
constexpr auto wire_fields(const FfiFork*) {
  return wire::fields<&FfiFork::space_id, &FfiFork::name, &FfiFork::path, &FfiFork::created_ms>;
}

// A change made in a fork, and what applying it did.
struct FfiForkChange {
  std::string kind;       // added, modified, metadata, moved or deleted
  bool is_dir = false;    // a folder
  std::string path;       // where it is in the fork, or was in the origin for a deletion
  bool conflict = false;  // the origin changed this too: applying it needs force
  std::string summary;    // one line for people
  std::optional<std::string> result;  // after applying: applied, skipped, would apply or failed
  std::optional<std::string> error;   // why applying failed
  bool operator==(const FfiForkChange&) const = default;
};
constexpr auto wire_fields(const FfiForkChange*) {
  return wire::fields<&FfiForkChange::kind, &FfiForkChange::is_dir, &FfiForkChange::path,
                      &FfiForkChange::conflict, &FfiForkChange::summary, &FfiForkChange::result,
                      &FfiForkChange::error>;
}

// A file or folder to write into the outside index.
struct FfiIndexItem {
  FfiNode node;
  std::string space_name;  // its space's name
  std::string folder;      // the folder holding it, from the space root ("" at the root)
  bool operator==(const FfiIndexItem&) const = default;
};
constexpr auto wire_fields(const FfiIndexItem*) {
  return wire::fields<&FfiIndexItem::node, &FfiIndexItem::space_name, &FfiIndexItem::folder>;
}

// The next changes of one space for an outside index (Spotlight).
struct FfiIndexBatch {
  std::string space_id;
  std::vector<FfiIndexItem> upserts;  // files and folders to write
  // node ids to take out (deleted, a deleted folder's contents included)
  std::vector<std::string> removes;
  std::string cursor;  // hand back to `index_done` once the batch is written
  bool more = false;   // more of this space waits
  bool operator==(const FfiIndexBatch&) const = default;
};
constexpr auto wire_fields(const FfiIndexBatch*) {
  return wire::fields<&FfiIndexBatch::space_id, &FfiIndexBatch::upserts, &FfiIndexBatch::removes,
                      &FfiIndexBatch::cursor, &FfiIndexBatch::more>;
}

// What a new link allows. Review links and upload links exclude each other.
struct FfiLinkOptions {
  bool allow_upload = false;  // folders only: people can upload into it
  bool review = false;        // people can comment, at moments of a video
  bool no_download = false;   // watch-only: previews and the streaming proxy, no downloads
  std::optional<std::string> password;  // a password that the link asks for
  bool operator==(const FfiLinkOptions&) const = default;
};
constexpr auto wire_fields(const FfiLinkOptions*) {
  return wire::fields<&FfiLinkOptions::allow_upload, &FfiLinkOptions::review,
                      &FfiLinkOptions::no_download, &FfiLinkOptions::password>;
}

// A member of a space.
struct FfiMember {
  FfiUser user;
  std::string role;  // viewer, commenter, editor or manager
  bool operator==(const FfiMember&) const = default;
};
constexpr auto wire_fields(const FfiMember*) {
  return wire::fields<&FfiMember::user, &FfiMember::role>;
}

// A moment of a video or audio file that matched a search.
struct FfiMoment {
  std::uint64_t at_ms = 0;                // where it starts
  std::optional<std::uint64_t> until_ms;  // where it ends
  std::string text;                       // what matched
  std::string source;                     // transcript, comments or meaning
  bool operator==(const FfiMoment&) const = default;
};
constexpr auto wire_fields(const FfiMoment*) {
  return wire::fields<&FfiMoment::at_ms, &FfiMoment::until_ms, &FfiMoment::text,
                      &FfiMoment::source>;
}

// One notification of the signed-in user.
struct FfiNotification {
  std::string id;
  // the kind's dotted text ("version.superseded", "space.invited", ...), "other" when unknown
  std::string kind;
  std::string text;                     // one line for a person to read
  std::optional<std::string> space_id;  // the space it is about
  std::optional<std::string> node_id;   // the file it is about
  std::string payload_json;             // the notification's payload as JSON text
  std::int64_t created_at_ms = 0;       // when it was made
  bool read = false;                    // marked read
  bool operator==(const FfiNotification&) const = default;
};
constexpr auto wire_fields(const FfiNotification*) {
  return wire::fields<&FfiNotification::id, &FfiNotification::kind, &FfiNotification::text,
                      &FfiNotification::space_id, &FfiNotification::node_id,
                      &FfiNotification::payload_json, &FfiNotification::created_at_ms,
                      &FfiNotification::read>;
}

// What making a folder available offline would take.
struct FfiOfflineEstimate {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;    // bytes of the originals
  std::uint64_t largest = 0;  // the largest file's size
  std::uint64_t videos = 0;
  std::uint64_t proxy_files = 0;    // videos with a streaming proxy
  std::uint64_t proxy_bytes = 0;    // what those proxies weigh
  std::uint64_t bytes_per_sec = 0;  // the speed the times assume
  // false: 100 Mbit/s was assumed because nothing was downloaded lately
  bool speed_measured = false;
  std::uint64_t originals_secs = 0;  // seconds to download the originals at that speed
  std::uint64_t proxies_secs = 0;    // seconds to download only the proxies at that speed
  bool operator==(const FfiOfflineEstimate&) const = default;
};
constexpr auto wire_fields(const FfiOfflineEstimate*) {
  return wire::fields<&FfiOfflineEstimate::files, &FfiOfflineEstimate::folders,
                      &FfiOfflineEstimate::bytes, &FfiOfflineEstimate::largest,
                      &FfiOfflineEstimate::videos, &FfiOfflineEstimate::proxy_files,
                      &FfiOfflineEstimate::proxy_bytes, &FfiOfflineEstimate::bytes_per_sec,
                      &FfiOfflineEstimate::speed_measured, &FfiOfflineEstimate::originals_secs,
                      &FfiOfflineEstimate::proxies_secs>;
}

// The outcome of making a folder available offline.
struct FfiOfflineResult {
  std::uint64_t files = 0;          // files made available
  std::uint64_t without_proxy = 0;  // proxies mode: videos skipped because they have no proxy yet
  bool operator==(const FfiOfflineResult&) const = default;
};
constexpr auto wire_fields(const FfiOfflineResult*) {
  return wire::fields<&FfiOfflineResult::files, &FfiOfflineResult::without_proxy>;
}

// An organisation as its members see it.
struct FfiOrg {
  std::string id;  // the organisation's id
  std::string name;
  std::string role;  // the caller's role: owner, admin or member
  std::uint32_t members = 0;
  std::uint32_t teams = 0;
  std::uint32_t spaces = 0;
  bool operator==(const FfiOrg&) const = default;
};
constexpr auto wire_fields(const FfiOrg*) {
  return wire::fields<&FfiOrg::id, &FfiOrg::name, &FfiOrg::role, &FfiOrg::members, &FfiOrg::teams,
                      &FfiOrg::spaces>;
}

// An action run on every new matching file in a space.
struct FfiPipeline {
  std::string id;
  std::string name;
  std::string action;                          // the action it runs
  std::string applies_to;                      // which new files it runs on, one line ready to show
  bool active = false;                         // switched on
  std::optional<std::string> disabled_reason;  // why the service switched it off
  bool operator==(const FfiPipeline&) const = default;
};
constexpr auto wire_fields(const FfiPipeline*) {
  return wire::fields<&FfiPipeline::id, &FfiPipeline::name, &FfiPipeline::action,
                      &FfiPipeline::applies_to, &FfiPipeline::active,
                      &FfiPipeline::disabled_reason>;
}

// A space's plan, limits and use. An absent limit is unlimited.
struct FfiPlan {
  std::string space_id;     // the space this plan belongs to: each space has its own
  std::string space_name;   // the space's name
  std::string name;         // the plan's name
  std::string description;  // the plan's description
  std::string status;       // "active", "trialing", "past_due", "canceled" or "default"
  std::optional<std::int64_t> ends_at_ms;              // when a trial or a cancelled plan ends
  std::int64_t storage_used = 0;                       // bytes stored
  std::optional<std::int64_t> storage_limit;           // bytes allowed
  std::int64_t ai_runs = 0;                            // AI runs this month
  std::optional<std::int64_t> ai_runs_limit;           // AI runs allowed a month
  double ai_media_minutes = 0;                         // media minutes used by AI this month
  std::optional<std::int64_t> ai_media_minutes_limit;  // media minutes allowed a month
  std::optional<std::int64_t> members_per_space;       // members allowed in a space
  std::optional<std::int64_t> max_file_bytes;          // the largest file allowed
  std::int64_t renews_ms = 0;                          // when the monthly AI allowance starts again
  std::vector<std::string> over;  // limits used up: storage, ai_runs, ai_media_minutes
  bool operator==(const FfiPlan&) const = default;
};
constexpr auto wire_fields(const FfiPlan*) {
  return wire::fields<&FfiPlan::space_id, &FfiPlan::space_name, &FfiPlan::name,
                      &FfiPlan::description, &FfiPlan::status, &FfiPlan::ends_at_ms,
                      &FfiPlan::storage_used, &FfiPlan::storage_limit, &FfiPlan::ai_runs,
                      &FfiPlan::ai_runs_limit, &FfiPlan::ai_media_minutes,
                      &FfiPlan::ai_media_minutes_limit, &FfiPlan::members_per_space,
                      &FfiPlan::max_file_bytes, &FfiPlan::renews_ms, &FfiPlan::over>;
}

// A URL that a player (AVPlayer, Quick Look) streams a file from.
struct FfiPreview {
  std::string url;     // the stream's URL
  bool proxy = false;  // the service's 720p proxy rather than the original
  // only the proxy's opening seconds: the service is making the rest; poll `preview_status` and ask
  // for the stream again once it has
  bool partial = false;
  std::uint64_t size = 0;          // size in bytes
  std::int64_t expires_at_ms = 0;  // when the URL stops working
  std::string version_id;          // the version streamed
  bool operator==(const FfiPreview&) const = default;
};
constexpr auto wire_fields(const FfiPreview*) {
  return wire::fields<&FfiPreview::url, &FfiPreview::proxy, &FfiPreview::partial, &FfiPreview::size,
                      &FfiPreview::expires_at_ms, &FfiPreview::version_id>;
}

// Where the service is with a version's previews.
struct FfiPreviewStatus {
  std::string state;  // none, queued, running, done, failed or skipped
  // what a running job is making: start, proxy, poster, filmstrip
  std::optional<std::string> stage;
  std::optional<double> progress;       // 0 to 1 of the whole job, when known
  std::optional<std::uint64_t> eta_s;   // seconds until the whole proxy is ready, when known
  std::uint64_t ahead = 0;              // jobs ahead in the queue
  std::vector<std::string> renditions;  // the renditions that exist
  // "pq", "hlg", "log" or "wide" when the preview maps the picture to SDR
  std::optional<std::string> dynamic_range;
  bool working = false;  // the service is still at it
  bool operator==(const FfiPreviewStatus&) const = default;
};
constexpr auto wire_fields(const FfiPreviewStatus*) {
  return wire::fields<&FfiPreviewStatus::state, &FfiPreviewStatus::stage,
                      &FfiPreviewStatus::progress, &FfiPreviewStatus::eta_s,
                      &FfiPreviewStatus::ahead, &FfiPreviewStatus::renditions,
                      &FfiPreviewStatus::dynamic_range, &FfiPreviewStatus::working>;
}

// A byte range of a file, and the size of the whole version.
struct FfiRange {
  std::uint64_t location = 0;   // where the range starts
  std::uint64_t length = 0;     // its length
  std::uint64_t file_size = 0;  // the version's size
  bool operator==(const FfiRange&) const = default;
};
constexpr auto wire_fields(const FfiRange*) {
  return wire::fields<&FfiRange::location, &FfiRange::length, &FfiRange::file_size>;
}

// A run of an action on a file.
struct FfiRun {
  std::string id;
  std::string action;
  std::string state;                 // queued, running, done, failed or canceled
  bool finished = false;             // it will not change any more
  std::optional<float> progress;     // 0 to 1, when known
  std::string status;                // one line for people, such as "Running, 40%"
  std::optional<std::string> error;  // why it failed
  bool operator==(const FfiRun&) const = default;
};
constexpr auto wire_fields(const FfiRun*) {
  return wire::fields<&FfiRun::id, &FfiRun::action, &FfiRun::state, &FfiRun::finished,
                      &FfiRun::progress, &FfiRun::status, &FfiRun::error>;
}

// One version of a file.
struct FfiVersion {
  std::string id;
  std::string node_id;
  std::uint32_t seq = 0;  // the version's number within the file
  std::uint64_t size = 0;
  std::optional<std::string> mime;
  FfiUser author;  // who saved it
  // set when this save replaced someone else's newer version
  std::optional<std::string> superseded_version_id;
  std::int64_t created_at_ms = 0;    // when it was saved
  std::optional<std::string> label;  // the name someone gave this version ("Client cut")
  bool operator==(const FfiVersion&) const = default;
};
constexpr auto wire_fields(const FfiVersion*) {
  return wire::fields<&FfiVersion::id, &FfiVersion::node_id, &FfiVersion::seq, &FfiVersion::size,
                      &FfiVersion::mime, &FfiVersion::author, &FfiVersion::superseded_version_id,
                      &FfiVersion::created_at_ms, &FfiVersion::label>;
}

// What saving new content for a file did.
struct FfiSaveResult {
  FfiNode node;                             // the file after the save
  FfiVersion version;                       // the new version
  std::optional<FfiUser> replaced_save_by;  // the person whose newer save this one replaced, if any
  std::uint64_t uploaded_bytes = 0;         // bytes uploaded for this save
  bool operator==(const FfiSaveResult&) const = default;
};
constexpr auto wire_fields(const FfiSaveResult*) {
  return wire::fields<&FfiSaveResult::node, &FfiSaveResult::version,
                      &FfiSaveResult::replaced_save_by, &FfiSaveResult::uploaded_bytes>;
}

// A search result.
struct FfiSearchHit {
  FfiNode node;            // the file or folder
  std::string space_name;  // its space's name
  std::string folder;      // the folder holding it, from the space root ("" at the root)
  // where the words matched: "name" and/or sidecar namespaces (user tags, ai.generation, media,
  // transcripts)
  std::vector<std::string> matched;
  std::optional<std::string> snippet;  // for a metadata match, the value that matched
  // where in a video or audio file it matched (transcript lines, timed comments, or pieces close in
  // meaning), in time order
  std::vector<FfiMoment> moments;
  bool operator==(const FfiSearchHit&) const = default;
};
constexpr auto wire_fields(const FfiSearchHit*) {
  return wire::fields<&FfiSearchHit::node, &FfiSearchHit::space_name, &FfiSearchHit::folder,
                      &FfiSearchHit::matched, &FfiSearchHit::snippet, &FfiSearchHit::moments>;
}

// An existing share link. Its URL is shown only once, at creation.
struct FfiShare {
  std::string id;
  std::string node_id;                     // the shared file or folder
  bool allows_upload = false;              // people can upload through it
  bool has_password = false;               // it asks for a password
  std::int64_t created_ms = 0;             // when it was made
  std::optional<std::int64_t> expires_ms;  // when it stops working
  bool is_review = false;                  // a review link: people with it can leave comments
  bool watch_only = false;                 // people with it can preview, not download
  // an upload request's title (people see it, not the folder)
  std::optional<std::string> request_title;
  std::uint64_t uploads = 0;  // files people have sent through the link
  bool operator==(const FfiShare&) const = default;
};
constexpr auto wire_fields(const FfiShare*) {
  return wire::fields<&FfiShare::id, &FfiShare::node_id, &FfiShare::allows_upload,
                      &FfiShare::has_password, &FfiShare::created_ms, &FfiShare::expires_ms,
                      &FfiShare::is_review, &FfiShare::watch_only, &FfiShare::request_title,
                      &FfiShare::uploads>;
}

// A link just made.
struct FfiShareLink {
  std::string id;
  std::string url;
  bool allows_upload = false;  // people can upload through it
  bool has_password = false;   // it asks for a password
  bool operator==(const FfiShareLink&) const = default;
};
constexpr auto wire_fields(const FfiShareLink*) {
  return wire::fields<&FfiShareLink::id, &FfiShareLink::url, &FfiShareLink::allows_upload,
                      &FfiShareLink::has_password>;
}

// One hand-off on a space's team shelf.
struct FfiShelfItem {
  std::string id;
  std::string space_id;
  std::string kind;                 // "text", "link" or "file"
  std::optional<std::string> text;  // the note or link
  // for files and folders: open, reveal or drag it out by its node
  std::optional<std::string> node_id;
  std::optional<std::string> name;   // the file's name
  std::optional<std::int64_t> size;  // the file's size
  std::optional<std::string> mime;   // the file's media type
  bool is_folder = false;            // a folder
  std::string author_name;           // who put it there
  bool author_is_agent = false;      // an AI agent put it there
  std::int64_t created_ms = 0;       // when it was put on the shelf
  std::int64_t expires_ms = 0;       // when it leaves the shelf
  bool operator==(const FfiShelfItem&) const = default;
};
constexpr auto wire_fields(const FfiShelfItem*) {
  return wire::fields<&FfiShelfItem::id, &FfiShelfItem::space_id, &FfiShelfItem::kind,
                      &FfiShelfItem::text, &FfiShelfItem::node_id, &FfiShelfItem::name,
                      &FfiShelfItem::size, &FfiShelfItem::mime, &FfiShelfItem::is_folder,
                      &FfiShelfItem::author_name, &FfiShelfItem::author_is_agent,
                      &FfiShelfItem::created_ms, &FfiShelfItem::expires_ms>;
}

// One sidecar document of a version.
struct FfiSidecar {
  std::string namespace_;            // the sidecar's namespace
  std::string json;                  // the sidecar document as JSON text
  std::uint32_t schema_version = 0;  // the document's schema version
  std::int64_t updated_at_ms = 0;    // when it last changed
  bool operator==(const FfiSidecar&) const = default;
};
constexpr auto wire_fields(const FfiSidecar*) {
  return wire::fields<&FfiSidecar::namespace_, &FfiSidecar::json, &FfiSidecar::schema_version,
                      &FfiSidecar::updated_at_ms>;
}

// A space of the signed-in user.
struct FfiSpace {
  std::string id;
  std::string name;
  std::string role;               // the user's role: viewer, commenter, editor or manager
  std::string root_node_id;       // the root folder's node id
  std::uint64_t journal_seq = 0;  // the space's journal sequence number as last stored
  bool operator==(const FfiSpace&) const = default;
};
constexpr auto wire_fields(const FfiSpace*) {
  return wire::fields<&FfiSpace::id, &FfiSpace::name, &FfiSpace::role, &FfiSpace::root_node_id,
                      &FfiSpace::journal_seq>;
}

// Who a space belongs to, from the service (the launcher's drives page).
struct FfiSpaceOwner {
  std::string space_id;
  std::string owner_id;               // its owner's user id
  std::optional<std::string> org_id;  // the organisation the space belongs to, if any
  bool operator==(const FfiSpaceOwner&) const = default;
};
constexpr auto wire_fields(const FfiSpaceOwner*) {
  return wire::fields<&FfiSpaceOwner::space_id, &FfiSpaceOwner::owner_id, &FfiSpaceOwner::org_id>;
}

// An upload the person stopped while a create was waiting on it.
struct FfiStoppedUpload {
  std::optional<std::string> node_id;  // the file it writes to, if it got that far
  bool paused = false;  // paused (it resumes later) rather than cancelled (the file is gone)
  bool operator==(const FfiStoppedUpload&) const = default;
};
constexpr auto wire_fields(const FfiStoppedUpload*) {
  return wire::fields<&FfiStoppedUpload::node_id, &FfiStoppedUpload::paused>;
}

// Someone saved over the user's version of a file.
struct FfiSupersede {
  std::string space_id;
  std::string node_id;
  std::string name;             // the file's name
  std::string your_version_id;  // the version the user saved
  std::string new_version_id;   // the version that replaced it
  FfiUser by;                   // who saved
  bool operator==(const FfiSupersede&) const = default;
};
constexpr auto wire_fields(const FfiSupersede*) {
  return wire::fields<&FfiSupersede::space_id, &FfiSupersede::node_id, &FfiSupersede::name,
                      &FfiSupersede::your_version_id, &FfiSupersede::new_version_id,
                      &FfiSupersede::by>;
}

// What the status line says; the host adds what only it knows (whether the Mac has a network at
// all).
struct FfiSyncStatus {
  // "connecting", "connected" or "disconnected" (the realtime connection to the service)
  std::string realtime;
  std::string realtime_detail;         // more about that state
  std::int64_t realtime_since_ms = 0;  // since when the connection has been in that state
  std::uint64_t pending_uploads = 0;   // uploads waiting or running (all processes)
  std::uint64_t failed_uploads = 0;    // uploads that gave up and need a retry
  bool uploads_paused = false;         // uploads are paused
  bool operator==(const FfiSyncStatus&) const = default;
};
constexpr auto wire_fields(const FfiSyncStatus*) {
  return wire::fields<&FfiSyncStatus::realtime, &FfiSyncStatus::realtime_detail,
                      &FfiSyncStatus::realtime_since_ms, &FfiSyncStatus::pending_uploads,
                      &FfiSyncStatus::failed_uploads, &FfiSyncStatus::uploads_paused>;
}

// One upload or download for the transfer list.
struct FfiTransfer {
  std::string id;
  std::string space_id;
  std::optional<std::string> node_id;     // the file, once known
  std::string name;                       // the file's name
  std::string direction;                  // "up" or "down"
  std::uint64_t done = 0;                 // bytes done
  std::uint64_t total = 0;                // bytes in all
  std::uint64_t bytes_per_sec = 0;        // recent speed (0 when not moving)
  std::optional<std::uint64_t> eta_secs;  // seconds left at the current speed, if moving
  std::string state;  // preparing, active, paused, retrying, failed, done or cancelled
  std::optional<std::string> error;  // why it failed
  std::int64_t started_at_ms = 0;    // when it started
  // the application that asked for the whole file, when the system said which
  std::optional<std::string> app;
  // a new file's upload, which cancelling removes from the space; edits can only be paused
  bool cancellable = false;
  bool operator==(const FfiTransfer&) const = default;
};
constexpr auto wire_fields(const FfiTransfer*) {
  return wire::fields<&FfiTransfer::id, &FfiTransfer::space_id, &FfiTransfer::node_id,
                      &FfiTransfer::name, &FfiTransfer::direction, &FfiTransfer::done,
                      &FfiTransfer::total, &FfiTransfer::bytes_per_sec, &FfiTransfer::eta_secs,
                      &FfiTransfer::state, &FfiTransfer::error, &FfiTransfer::started_at_ms,
                      &FfiTransfer::app, &FfiTransfer::cancellable>;
}

// Bandwidth limits and the upload pause, for every process on this Mac.
struct FfiTransferSettings {
  std::uint64_t upload_limit = 0;    // bytes per second, 0 = none
  std::uint64_t download_limit = 0;  // bytes per second, 0 = none
  bool uploads_paused = false;       // uploads are paused
  bool operator==(const FfiTransferSettings&) const = default;
};
constexpr auto wire_fields(const FfiTransferSettings*) {
  return wire::fields<&FfiTransferSettings::upload_limit, &FfiTransferSettings::download_limit,
                      &FfiTransferSettings::uploads_paused>;
}

// Two versions compared, with the lines to show people.
struct FfiVersionCompare {
  FfiVersion a;                           // the first version
  FfiVersion b;                           // the second version
  bool same_content = false;              // the two have the same content
  double shared_ratio = 0;                // shared bytes over B's size: 1 means nothing new in B
  std::vector<std::string> media_fields;  // media facts that differ ("width", "duration_s")
  std::vector<std::string> sidecar_namespaces;  // sidecar namespaces added, removed or changed
  // lines such as "v1 → v2 “Client cut”", "92% shared", "width: 640 → 1280"
  std::vector<std::string> summary;
  bool operator==(const FfiVersionCompare&) const = default;
};
constexpr auto wire_fields(const FfiVersionCompare*) {
  return wire::fields<&FfiVersionCompare::a, &FfiVersionCompare::b,
                      &FfiVersionCompare::same_content, &FfiVersionCompare::shared_ratio,
                      &FfiVersionCompare::media_fields, &FfiVersionCompare::sidecar_namespaces,
                      &FfiVersionCompare::summary>;
}

// Every record, for code that treats them all alike (the codec, tests).
// clang-format off
#define OSTRAVANE_FFI_RECORDS(X) \
  X(FfiAction) \
  X(FfiActive) \
  X(FfiActiveFile) \
  X(FfiActivity) \
  X(FfiAgentToken) \
  X(FfiAiModel) \
  X(FfiAiModels) \
  X(FfiChangeBatch) \
  X(FfiChatMessage) \
  X(FfiComment) \
  X(FfiConnectedApp) \
  X(FfiDesktopLogin) \
  X(FfiDevice) \
  X(FfiFailureReport) \
  X(FfiFork) \
  X(FfiForkChange) \
  X(FfiIndexBatch) \
  X(FfiIndexItem) \
  X(FfiLinkOptions) \
  X(FfiMember) \
  X(FfiMoment) \
  X(FfiNode) \
  X(FfiNotification) \
  X(FfiOfflineEstimate) \
  X(FfiOfflineResult) \
  X(FfiOrg) \
  X(FfiPipeline) \
  X(FfiPlan) \
  X(FfiPreview) \
  X(FfiPreviewStatus) \
  X(FfiRange) \
  X(FfiRun) \
  X(FfiSaveResult) \
  X(FfiSearchHit) \
  X(FfiShare) \
  X(FfiShareLink) \
  X(FfiShelfItem) \
  X(FfiSidecar) \
  X(FfiSpace) \
  X(FfiSpaceOwner) \
  X(FfiStoppedUpload) \
  X(FfiSupersede) \
  X(FfiSyncStatus) \
  X(FfiTransfer) \
  X(FfiTransferSettings) \
  X(FfiUploading) \
  X(FfiUser) \
  X(FfiVersion) \
  X(FfiVersionCompare)
// clang-format on

namespace wire {
// A record's writer, reader and size.
#define OSTRAVANE_FFI_DECLARE_CODEC(T)   \
  void write(Writer& w, const T& value); \
  bool read(Reader& r, T& value);        \
  void measure(Sizer& s, const T& value);
OSTRAVANE_FFI_RECORDS(OSTRAVANE_FFI_DECLARE_CODEC)
#undef OSTRAVANE_FFI_DECLARE_CODEC
}  // namespace wire

}  // namespace ostravane_ffi
