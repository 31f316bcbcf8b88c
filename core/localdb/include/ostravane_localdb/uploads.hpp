#pragma once
// The upload queue (table `upload_queue`): saves waiting to reach the
// service, shared by every process.  No row is ever claimed; a running
// upload watches its row's state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_localdb {

// A queue row's state, stored as its text.  A running upload's row stays
// pending.
enum class UploadState { pending, paused, failed };

constexpr auto json_enum(const UploadState*) {
  namespace json = ostravane_types::json;
  return json::enumeration<UploadState>("UploadState", {{UploadState::pending, "pending"},
                                                        {UploadState::paused, "paused"},
                                                        {UploadState::failed, "failed"}});
}

// One row of the upload queue.  Ids are read back as stored, without a
// shape check.  `UploadsView::enqueue` ignores `id`, `attempts` and `error`.
struct UploadJob {
  std::int64_t id = 0;
  id::SpaceId space_id;
  std::optional<id::NodeId> node_id;
  std::optional<id::NodeId> parent_id;
  std::optional<std::string> name;
  std::string path;
  std::optional<id::VersionId> base_version_id;
  std::optional<std::string> mime;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  bool operator==(const UploadJob&) const = default;
};

// A queue row together with its state.
struct UploadJobState {
  UploadJob job;
  UploadState state = UploadState::pending;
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

// The queue's operations.  A stored state that is none of the three texts
// fails the read that meets it.
class UploadsView : public TableView {
 public:
  using TableView::TableView;

  Result<std::int64_t> enqueue(const UploadJob& job, std::int64_t created_at);
  Result<std::vector<DroppedUpload>> drop_superseded(const id::SpaceId& space,
                                                     const std::optional<id::NodeId>& node,
                                                     const std::optional<id::NodeId>& parent,
                                                     const std::optional<std::string>& name);
  // drop_superseded and enqueue in one transaction (a savepoint when the
  // caller's transaction is open already): a failure leaves the older saves
  // queued.
  Result<QueuedUpload> replace(const UploadJob& job, std::int64_t created_at);
  Result<std::vector<DroppedUpload>> drop_for_node(const id::NodeId& node);
  Result<void> fail(std::int64_t id, std::string_view error, bool gave_up);
  Result<bool> set_paused(std::int64_t id, bool paused);
  Result<std::vector<std::int64_t>> retry_failed();
  Result<void> finish(std::int64_t id);
  Result<void> set_node(std::int64_t id, const id::NodeId& node);
  Result<void> set_sent(std::int64_t id, const ostravane_types::hash::ChunkHash& manifest);
  Result<std::optional<ostravane_types::hash::ChunkHash>> sent(std::int64_t id);
  Result<std::optional<UploadState>> state(std::int64_t id);
  // The row and its state, read by one statement: a row that is gone reads
  // as none.
  Result<std::optional<UploadJobState>> job(std::int64_t id);
  Result<std::vector<UploadJob>> pending();
  Result<std::vector<UploadJob>> paused();
  Result<UploadCounts> counts();
  // Rows of the space in any state.
  Result<std::int64_t> count_in_space(const id::SpaceId& space);
  Result<std::optional<std::int64_t>> id_for_path(std::string_view path);
  Result<std::optional<UploadState>> state_for_path(std::string_view path);
  Result<std::optional<UnfinishedUpload>> unfinished(const id::NodeId& node, std::string_view path);
  Result<std::vector<std::string>> queued_paths();
};

}  // namespace ostravane_localdb
