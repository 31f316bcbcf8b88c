// The transfer list the user interface shows, the queued uploads behind
// its rows, and the local reads it needs.

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_set>

#include "ostravane_sync/engine.hpp"
#include "ostravane_types/text.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_localdb::UploadState;

namespace {

// Builds the transfer list for the user interface and answers requests that name an upload by its
// transfer id. That id is a prefix plus the queue id, so upload_id leads from a row back to its
// queue job, and the pause, cancel and node lookups go through it. transfer_list joins the board's
// rows with the paused jobs of the queue, then adjusts states where the queue or the general pause
// says otherwise. These adjustments touch the returned rows and are not written back.
constexpr std::string_view kUploadPrefix = "up-";

// Has to give the same text as transfer_id_of in upload_job.cpp, which names the board rows;
// otherwise a paused upload could be listed twice.
std::string upload_transfer_id(std::int64_t queue_id) {
  return std::string(kUploadPrefix) + std::to_string(queue_id);
}

// The last component of a path, as the text to show; none for a path that
// ends at its root or climbs with "..".
std::optional<std::string> last_component(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path) {
    const auto& text = part.native();
    // A trailing slash yields an empty part, so "a/b/" still gives "b".
    if (text.empty() || text == ".") continue;
    // Forgets what came before: "a/b/.." gives none, while "a/../c" gives "c".
    if (part == path.root_path() || part == path.root_directory() || text == "..") {
      last.reset();
      continue;
    }
    last = text;
  }
  if (!last) return std::nullopt;
  return ostravane_types::utf8_lossy(*last);
}

}  // namespace

// Accepts the prefix, one optional sign and decimal digits, so "up-+5" gives 5. Other text and
// numbers outside the signed 64-bit range are refused as an invalid request.
Result<std::int64_t> upload_id(std::string_view transfer_id) {
  auto refuse = [&] {
    return std::unexpected(
        CoreError::invalid_request("not an upload: " + std::string(transfer_id)));
  };
  if (!transfer_id.starts_with(kUploadPrefix)) return refuse();
  std::string_view digits = transfer_id.substr(kUploadPrefix.size());
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return refuse();
  // The magnitude may reach 2^63 for a negative number.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so n cannot overflow. For a positive number with n =
    // 922337203685477580, the digit 7 passes, but 8 makes the right side 922337203685477579 and is
    // refused.
    if (n > (limit - d) / 10) return refuse();
    n = n * 10 + d;
  }
  if (!negative) return static_cast<std::int64_t>(n);
  // A magnitude of 2^63 does not fit the signed type, so one is taken off before negating and
  // again after. Zero is handled apart because n - 1 would wrap.
  return n == 0 ? 0 : -static_cast<std::int64_t>(n - 1) - 1;
}

Result<std::vector<ostravane_localdb::SpaceRow>> SyncEngine::spaces() {
  return db_.with([](LocalDb& db) { return db.spaces().list(); });
}

// An error means the read failed, an empty optional that the node has no row here;
// upload_cancellable treats the two differently.
Result<std::optional<ostravane_types::model::NodeInfo>> SyncEngine::node(const id::NodeId& node) {
  return db_.with([&node](LocalDb& db) { return db.nodes().get(node); });
}

// Tries the given name, the local node's name, the path's last component and then a fixed word. A
// failed node lookup just moves on to the path, so the caller always gets a text.
std::string SyncEngine::display_name(const std::optional<id::NodeId>& node,
                                     const std::optional<std::string>& name,
                                     const std::filesystem::path& path) {
  if (name) return *name;
  if (node) {
    if (auto found = this->node(*node); found && *found) return (*found)->name;
  }
  if (auto last = last_component(path)) return std::move(*last);
  return "file";
}

Result<std::vector<TransferRow>> SyncEngine::transfer_list() {
  const bool paused_everywhere = blocks_.limits()->uploads_paused();
  auto spaces = this->spaces();
  if (!spaces) return std::unexpected(spaces.error());
  // Holds views into the ids of spaces, which therefore has to stay alive and unchanged while held
  // is used.
  std::unordered_set<std::string_view> held;
  for (const auto& space : *spaces) held.insert(space.id.view());

  auto board_rows = board_->list();
  if (!board_rows) return std::unexpected(board_rows.error());
  std::vector<TransferRow> rows;
  rows.reserve(board_rows->size());
  for (auto& row : *board_rows) {
    if (held.contains(row.space_id.view())) rows.push_back(std::move(row));
  }

  // Uploads stand paused in the queue after their writer stopped updating
  // their board rows; list them in their place.
  auto paused = db_.with([](LocalDb& db) { return db.uploads().paused(); });
  if (!paused) return std::unexpected(paused.error());
  // Owns its strings because rows grows in the loop below, and a reallocation could leave views
  // into it dangling.
  std::unordered_set<std::string> listed;
  if (!paused->empty()) {
    for (const auto& row : rows) listed.insert(row.id);
  }
  const auto now = static_cast<std::int64_t>(
      std::min<std::uint64_t>(clocks_.wall_ms(), static_cast<std::uint64_t>(INT64_MAX)));
  // Rows from this index on come from the queue as paused already, so the queue check below stops
  // here.
  const std::size_t from_board = rows.size();
  for (auto& job : *paused) {
    std::string id = upload_transfer_id(job.id);
    if (listed.contains(id) || !held.contains(job.space_id.view())) continue;
    std::error_code ec;
    // The staged copy may be gone; this overload reports that through ec instead of throwing, and
    // the row then shows a total of 0.
    const std::uintmax_t size = std::filesystem::file_size(job.path, ec);
    // Has to run before the row is built, which moves job.node_id away.
    std::string name = display_name(job.node_id, job.name, job.path);
    rows.push_back(TransferRow{.id = std::move(id),
                               .space_id = std::move(job.space_id),
                               .node_id = std::move(job.node_id),
                               .name = std::move(name),
                               .direction = TransferDirection::up,
                               .done = 0,
                               .total = ec ? 0 : static_cast<std::uint64_t>(size),
                               .rate = 0,
                               .state = TransferState::paused,
                               .error = std::nullopt,
                               .started_ms = 0,
                               .updated_ms = now,
                               .app = std::nullopt});
  }

  // A board row may lag behind its queue row, which another process paused.
  for (std::size_t i = 0; i < from_board; ++i) {
    TransferRow& row = rows[i];
    if (row.direction != TransferDirection::up || row.state == TransferState::paused) continue;
    auto queue_id = upload_id(row.id);
    if (!queue_id) continue;
    auto state = db_.with([id = *queue_id](LocalDb& db) { return db.uploads().state(id); });
    // A failed lookup, or a job no longer in the queue, leaves the board's state as it is.
    if (state && *state == UploadState::paused) {
      row.state = TransferState::paused;
      row.rate = 0;
    }
  }

  if (paused_everywhere) {
    for (auto& row : rows) {
      // Rows in the retrying state keep it, and downloads are not affected by this pause.
      if (row.direction == TransferDirection::up &&
          (row.state == TransferState::preparing || row.state == TransferState::active)) {
        row.state = TransferState::paused;
        row.rate = 0;
      }
    }
  }
  return rows;
}

Result<UploadCounts> SyncEngine::upload_counts() {
  return db_.with([](LocalDb& db) { return db.uploads().counts(); });
}

// Gives none for an id that is not an upload's, a failed read, a missing job, and a new file whose
// node try_job has not bound yet.
std::optional<id::NodeId> SyncEngine::upload_node(std::string_view transfer_id) {
  auto queue_id = upload_id(transfer_id);
  if (!queue_id) return std::nullopt;
  auto job = db_.with([id = *queue_id](LocalDb& db) { return db.uploads().job(id); });
  if (!job || !*job) return std::nullopt;
  return (*job)->job.node_id;
}

// Only marks the queue row. A running job, in this process or another, notices through watch_stop,
// which looks once every kStopWatchPeriod.
Result<bool> SyncEngine::pause_upload(std::string_view transfer_id) {
  auto queue_id = upload_id(transfer_id);
  if (!queue_id) return std::unexpected(queue_id.error());
  return db_.with([id = *queue_id](LocalDb& db) { return db.uploads().set_paused(id, true); });
}

bool SyncEngine::upload_cancellable(std::string_view transfer_id) {
  auto queue_id = upload_id(transfer_id);
  if (!queue_id) return false;
  auto job = db_.with([id = *queue_id](LocalDb& db) { return db.uploads().job(id); });
  if (!job || !*job) return false;
  const auto& upload = (*job)->job;
  // A base version marks the job as an edit of an existing file.
  if (upload.base_version_id) return false;
  if (!upload.node_id) return true;
  // The lock is free again: the lookup takes it by itself. Cancelling
  // deletes the file on the service, so a node row that cannot be read
  // counts as an edit's: not cancellable. One not mirrored here is new.
  auto found = node(*upload.node_id);
  if (!found) return false;
  if (!*found) return true;
  // A head version means the file already has committed content, which a cancel would delete along
  // with it.
  return !(*found)->head_version_id.has_value();
}

}  // namespace ostravane_sync
