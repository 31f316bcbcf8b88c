// The upload queue: saves waiting to reach the service, shared by every
// process.  No row is ever claimed; a running upload watches its row's state.

#include "ostravane_localdb/uploads.hpp"

#include <string>

#include "internal.hpp"

namespace ostravane_localdb {

using detail::read_enum;
using detail::run;
using detail::to_result;
using ostravane_types::hash::ChunkHash;
using sql::to_core_error;

namespace {

// Keeps the queue of uploads as rows of upload_queue, whose state column steers the work. A job
// enters through enqueue, or through replace, which first drops the rows it supersedes in the same
// transaction; fail, set_paused and retry_failed move it between pending, failed and paused, and
// finish deletes it. An upload in progress can follow its row through state or job, where an empty
// answer means the row is gone. set_sent stores a manifest hash that sent and unfinished read back
// later. The row readers take columns by position, so each must match its column list.
#define OSTRAVANE_JOB_COLUMNS \
  "id, space_id, node_id, parent_id, name, path, base_version_id, mime, attempts, error"

// Reads the ten job columns.
UploadJob read_job(sql::RowReader& r) {
  // Braces evaluate their initializers from left to right, so each read takes the next column. The
  // fields must stay in the order of OSTRAVANE_JOB_COLUMNS.
  return UploadJob{.id = r.i64(),
                   .space_id = r.id<id::SpaceId>(),
                   .node_id = r.opt_id<id::NodeId>(),
                   .parent_id = r.opt_id<id::NodeId>(),
                   .name = r.opt_text(),
                   .path = r.text(),
                   .base_version_id = r.opt_id<id::VersionId>(),
                   .mime = r.opt_text(),
                   .attempts = r.u32(),
                   .error = r.opt_text()};
}

// For queries that select the job columns and nothing more; job() calls read_job itself because it
// has a state column to read after them.
sql::SqlResult<UploadJob> read_job_row(const sql::Row& row) {
  sql::RowReader r(row);
  auto job = read_job(r);
  return r.finish(std::move(job));
}

// Fits the "RETURNING id, path" of both delete statements.
sql::SqlResult<DroppedUpload> read_dropped(const sql::Row& row) {
  sql::RowReader r(row);
  DroppedUpload d{.id = r.i64(), .path = r.text()};
  return r.finish(std::move(d));
}

sql::SqlResult<UploadState> read_state(const sql::Row& row) {
  sql::RowReader r(row);
  auto state = read_enum<UploadState>(r);
  return r.finish(state);
}

// A stored manifest hash; text that is not a hash counts as absent.
std::optional<ChunkHash> read_hash(sql::RowReader& r) {
  auto t = r.opt_text();
  if (!t) return std::nullopt;
  // A failed parse is dropped here instead of failing the row, so sent and unfinished answer as if
  // no manifest had been recorded.
  auto h = ChunkHash::from_str(*t);
  if (!h) return std::nullopt;
  return *h;
}

// The jobs that meet `condition`, oldest first.
Result<std::vector<UploadJob>> upload_jobs(sql::Connection& conn, std::string_view condition) {
  // The condition is pasted into the text and nothing is bound, so it must be a fixed piece
  // without placeholders, as pending and paused pass it.
  std::string text = "SELECT " OSTRAVANE_JOB_COLUMNS " FROM upload_queue WHERE ";
  text += condition;
  text += " ORDER BY id";
  // The transfer list asks for the paused jobs on every status tick.
  return to_result(conn.query_map_cached(text, {}, read_job_row));
}

// State plays no part, so paused and failed rows go too. A new-file row that has since been given
// its node by set_node still matches by folder and name, as node_id is not tested in that branch.
constexpr std::string_view kDropSuperseded =
    // With a node: every row of that node.  Without one: the new-file rows
    // of the same folder and name (byte for byte); a missing folder or name
    // matches nothing.
    "DELETE FROM upload_queue WHERE space_id = ?1 AND ("
    "(?2 IS NOT NULL AND node_id = ?2) OR "
    "(?2 IS NULL AND base_version_id IS NULL AND parent_id = ?3 AND name = ?4)) "
    "RETURNING id, path";

}  // namespace

// Only the inserted columns are taken from the job; its id, attempts and error are ignored, and
// state is left to the table's default. The id returned is the connection's last inserted row, so
// it has to be read before any other insert on it.
Result<std::int64_t> UploadsView::enqueue(const UploadJob& job, std::int64_t created_at) {
  auto r = conn_.execute(
      "INSERT INTO upload_queue (space_id, node_id, parent_id, name, path, base_version_id, "
      "mime, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {job.space_id, job.node_id, job.parent_id, job.name, job.path, job.base_version_id, job.mime,
       created_at});
  if (!r) return std::unexpected(to_core_error(r.error()));
  return conn_.last_insert_rowid();
}

// Returns the rows it removed, so the caller learns which ids and paths left the queue. Nothing to
// drop gives an empty list.
Result<std::vector<DroppedUpload>> UploadsView::drop_superseded(
    const id::SpaceId& space, const std::optional<id::NodeId>& node,
    const std::optional<id::NodeId>& parent, const std::optional<std::string>& name) {
  return to_result(conn_.query_map(kDropSuperseded, {space, node, parent, name}, read_dropped));
}

Result<QueuedUpload> UploadsView::replace(const UploadJob& job, std::int64_t created_at) {
  // Inside the caller's transaction a savepoint keeps the pair together.
  const bool own = conn_.autocommit();
  // IMMEDIATE takes the write lock at once, so no other process can queue a row between the delete
  // and the insert. A nested BEGIN would fail, hence the savepoint when a transaction is already
  // open.
  if (auto b = conn_.execute_batch(own ? "BEGIN IMMEDIATE" : "SAVEPOINT replace_upload"); !b) {
    return std::unexpected(to_core_error(b.error()));
  }
  // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE removes it, and the
  // caller's transaction goes on.
  auto undo = [&] {
    // Runs on a failure already being reported; that one is what counts.
    (void)conn_.execute_batch(own ? "ROLLBACK"
                                  : "ROLLBACK TO replace_upload; RELEASE replace_upload");
  };
  // The drop must come before the insert: the new row has the same node, or the same folder and
  // name, and would be deleted with the old ones.
  auto dropped = drop_superseded(job.space_id, job.node_id, job.parent_id, job.name);
  if (!dropped) {
    undo();
    return std::unexpected(dropped.error());
  }
  auto id = enqueue(job, created_at);
  if (!id) {
    undo();
    return std::unexpected(id.error());
  }
  // A failed commit can leave the transaction open, so it is undone too. RELEASE only hands the
  // changes to the caller's transaction, which still has to commit them.
  if (auto c = conn_.execute_batch(own ? "COMMIT" : "RELEASE replace_upload"); !c) {
    undo();
    return std::unexpected(to_core_error(c.error()));
  }
  return QueuedUpload{*id, std::move(*dropped)};
}

// Drops the node's rows whatever their state, and returns them.
Result<std::vector<DroppedUpload>> UploadsView::drop_for_node(const id::NodeId& node) {
  return to_result(conn_.query_map("DELETE FROM upload_queue WHERE node_id = ?1 RETURNING id, path",
                                   {node}, read_dropped));
}

// Counts the attempt and stores the error in both cases. The caller decides when to give up: false
// puts the row back to pending for another try, true parks it as failed until retry_failed or a
// pause and resume.
Result<void> UploadsView::fail(std::int64_t id, std::string_view error, bool gave_up) {
  return run(conn_,
             "UPDATE upload_queue SET attempts = attempts + 1, error = ?2, "
             "state = CASE WHEN ?3 THEN 'failed' ELSE 'pending' END WHERE id = ?1",
             {id, error, gave_up});
}

// The state test in each WHERE lets only a fitting row change, so the result is true only if this
// call changed it. Pausing a paused row gives false. Resuming resets attempts to 0, also for a row
// that had failed before the pause.
Result<bool> UploadsView::set_paused(std::int64_t id, bool paused) {
  auto r = paused ? conn_.execute(
                        "UPDATE upload_queue SET state = 'paused' "
                        "WHERE id = ?1 AND state IN ('pending', 'failed')",
                        {id})
                  : conn_.execute(
                        "UPDATE upload_queue SET state = 'pending', attempts = 0 "
                        "WHERE id = ?1 AND state = 'paused'",
                        {id});
  if (!r) return std::unexpected(to_core_error(r.error()));
  return *r > 0;
}

// Changes and reports the rows in one statement, so the ids are exactly those moved back to
// pending. The old error text stays in the row.
Result<std::vector<std::int64_t>> UploadsView::retry_failed() {
  return to_result(conn_.query_map(
      "UPDATE upload_queue SET state = 'pending', attempts = 0 WHERE state = 'failed' RETURNING id",
      {}, [](const sql::Row& r) { return r.i64(0); }));
}

// A finished upload leaves no row behind; state and job then answer with an empty optional.
Result<void> UploadsView::finish(std::int64_t id) {
  return run(conn_, "DELETE FROM upload_queue WHERE id = ?1", {id});
}

// From here on drop_for_node and unfinished can find the row, since both look it up by node_id.
Result<void> UploadsView::set_node(std::int64_t id, const id::NodeId& node) {
  return run(conn_, "UPDATE upload_queue SET node_id = ?2 WHERE id = ?1", {id, node});
}

// Stored as hex text, the form read_hash parses back.
Result<void> UploadsView::set_sent(std::int64_t id, const ChunkHash& manifest) {
  return run(conn_, "UPDATE upload_queue SET sent_manifest = ?2 WHERE id = ?1",
             {id, manifest.to_hex()});
}

Result<std::optional<ChunkHash>> UploadsView::sent(std::int64_t id) {
  auto r = conn_.query_first("SELECT sent_manifest FROM upload_queue WHERE id = ?1", {id},
                             [](const sql::Row& row) {
                               sql::RowReader r(row);
                               auto hash = read_hash(r);
                               return r.finish(hash);
                             });
  if (!r) return std::unexpected(to_core_error(r.error()));
  // No such row and a row without a usable hash both come back as an empty optional; only a failed
  // query is an error.
  if (!*r) return std::optional<ChunkHash>{};
  return std::move(**r);
}

// An empty optional means the row is gone, either finished or dropped by a newer save.
Result<std::optional<UploadState>> UploadsView::state(std::int64_t id) {
  return to_result(
      conn_.query_first("SELECT state FROM upload_queue WHERE id = ?1", {id}, read_state));
}

Result<std::optional<UploadJobState>> UploadsView::job(std::int64_t id) {
  // One statement: a row finished by another process meanwhile reads as gone.
  return to_result(
      conn_.query_first("SELECT " OSTRAVANE_JOB_COLUMNS ", state FROM upload_queue WHERE id = ?1",
                        {id}, [](const sql::Row& row) {
                          sql::RowReader r(row);
                          // The state is selected after the job columns, so it has to be read
                          // after read_job.
                          UploadJobState s{.job = read_job(r), .state = read_enum<UploadState>(r)};
                          return r.finish(std::move(s));
                        }));
}

// Oldest first. Reading marks nothing, so two processes that ask at the same time get the same
// jobs.
Result<std::vector<UploadJob>> UploadsView::pending() {
  return upload_jobs(conn_, "state = 'pending'");
}

Result<std::vector<UploadJob>> UploadsView::paused() {
  return upload_jobs(conn_, "state = 'paused'");
}

// Each comparison is 1 or 0, so the sums count rows: two pending, one failed and one paused give 2
// and 1. On an empty table sum gives NULL, which coalesce turns into 0.
Result<UploadCounts> UploadsView::counts() {
  return to_result(conn_.query_row(
      "SELECT coalesce(sum(state = 'pending'), 0), coalesce(sum(state = 'failed'), 0) "
      "FROM upload_queue",
      {}, [](const sql::Row& row) {
        sql::RowReader r(row);
        UploadCounts c{.pending = r.u64(), .failed = r.u64()};
        return r.finish(c);
      }));
}

// Counts rows in every state, paused and failed ones included.
Result<std::int64_t> UploadsView::count_in_space(const id::SpaceId& space) {
  return to_result(conn_.query_row("SELECT count(*) FROM upload_queue WHERE space_id = ?1", {space},
                                   [](const sql::Row& r) { return r.i64(0); }));
}

// A path may be queued more than once; the highest id, the latest row, wins.
Result<std::optional<std::int64_t>> UploadsView::id_for_path(std::string_view path) {
  return to_result(
      conn_.query_first("SELECT id FROM upload_queue WHERE path = ?1 ORDER BY id DESC LIMIT 1",
                        {path}, [](const sql::Row& r) { return r.i64(0); }));
}

// Picks the row by the same rule as id_for_path, but in a statement of its own, so the queue may
// change between the two calls.
Result<std::optional<UploadState>> UploadsView::state_for_path(std::string_view path) {
  return to_result(
      conn_.query_first("SELECT state FROM upload_queue WHERE path = ?1 ORDER BY id DESC LIMIT 1",
                        {path}, read_state));
}

// Node and path must both match, so a save of the same node from another path is not found. A row
// without a recorded manifest is still returned, with sent_manifest empty.
Result<std::optional<UnfinishedUpload>> UploadsView::unfinished(const id::NodeId& node,
                                                                std::string_view path) {
  return to_result(conn_.query_first(
      "SELECT id, sent_manifest FROM upload_queue WHERE node_id = ?1 AND path = ?2 "
      "ORDER BY id DESC LIMIT 1",
      {node, path}, [](const sql::Row& row) {
        sql::RowReader r(row);
        UnfinishedUpload u{.id = r.i64(), .sent_manifest = read_hash(r)};
        return r.finish(std::move(u));
      }));
}

// Lists paths from rows in every state, unordered, and a path queued twice appears twice.
Result<std::vector<std::string>> UploadsView::queued_paths() {
  return to_result(conn_.query_map("SELECT path FROM upload_queue", {},
                                   [](const sql::Row& r) { return r.text(0); }));
}

}  // namespace ostravane_localdb
