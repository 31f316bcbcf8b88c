// The upload queue: saves waiting to reach the service, shared by every
// process.  No row is ever claimed; a running upload watches its row's state.

#include <string>

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;
using ostravane_types::hash::ChunkHash;

namespace {

constexpr std::string_view kJobColumns =
    "id, space_id, node_id, parent_id, name, path, base_version_id, mime, attempts, error";

// Reads the ten job columns from position 0 on.
sql::SqlResult<UploadJob> read_job(const sql::Row& r) {
  UploadJob j;
  auto id = r.i64(0);
  if (!id) return std::unexpected(id.error());
  j.id = *id;
  auto space = r.text(1);
  if (!space) return std::unexpected(space.error());
  j.space_id = std::move(*space);
  std::optional<std::string>* optional_texts[] = {&j.node_id, &j.parent_id, &j.name};
  for (int i = 0; i < 3; ++i) {
    auto t = r.opt_text(2 + i);
    if (!t) return std::unexpected(t.error());
    *optional_texts[i] = std::move(*t);
  }
  auto path = r.text(5);
  if (!path) return std::unexpected(path.error());
  j.path = std::move(*path);
  auto base = r.opt_text(6);
  if (!base) return std::unexpected(base.error());
  j.base_version_id = std::move(*base);
  auto mime = r.opt_text(7);
  if (!mime) return std::unexpected(mime.error());
  j.mime = std::move(*mime);
  auto attempts = r.u32(8);
  if (!attempts) return std::unexpected(attempts.error());
  j.attempts = *attempts;
  auto error = r.opt_text(9);
  if (!error) return std::unexpected(error.error());
  j.error = std::move(*error);
  return j;
}

sql::SqlResult<DroppedUpload> read_dropped(const sql::Row& r) {
  auto id = r.i64(0);
  if (!id) return std::unexpected(id.error());
  auto path = r.text(1);
  if (!path) return std::unexpected(path.error());
  return DroppedUpload{*id, std::move(*path)};
}

// A stored manifest hash; text that is not a hash counts as absent.
sql::SqlResult<std::optional<ChunkHash>> read_hash(const sql::Row& r, int i) {
  auto t = r.opt_text(i);
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::optional<ChunkHash>{};
  auto h = ChunkHash::from_str(**t);
  if (!h) return std::optional<ChunkHash>{};
  return std::optional<ChunkHash>(*h);
}

}  // namespace

Result<std::int64_t> LocalDb::enqueue_upload(const UploadJob& job, std::int64_t created_at) {
  auto r = conn_.execute(
      "INSERT INTO upload_queue (space_id, node_id, parent_id, name, path, base_version_id, "
      "mime, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {job.space_id, job.node_id, job.parent_id, job.name, job.path, job.base_version_id,
       job.mime, created_at});
  if (!r) return std::unexpected(db_err(r.error()));
  return conn_.last_insert_rowid();
}

constexpr std::string_view kDropSuperseded =
    // With a node: every row of that node.  Without one: the new-file rows
    // of the same folder and name (byte for byte); a missing folder or name
    // matches nothing.
    "DELETE FROM upload_queue WHERE space_id = ?1 AND ("
    "(?2 IS NOT NULL AND node_id = ?2) OR "
    "(?2 IS NULL AND base_version_id IS NULL AND parent_id = ?3 AND name = ?4)) "
    "RETURNING id, path";

Result<std::vector<DroppedUpload>> LocalDb::drop_superseded_uploads(
    const id::SpaceId& space, const std::optional<id::NodeId>& node,
    const std::optional<id::NodeId>& parent, const std::optional<std::string>& name) {
  return lift(conn_.query_map(kDropSuperseded, {space, node, parent, name}, read_dropped));
}

Result<QueuedUpload> LocalDb::replace_upload(const UploadJob& job, std::int64_t created_at) {
  // Inside the caller's transaction a savepoint keeps the pair together.
  const bool own = conn_.autocommit();
  if (auto b = conn_.execute_batch(own ? "BEGIN IMMEDIATE" : "SAVEPOINT replace_upload"); !b) {
    return std::unexpected(db_err(b.error()));
  }
  auto undo = [&] {
    (void)conn_.execute_batch(own ? "ROLLBACK"
                                  : "ROLLBACK TO replace_upload; RELEASE replace_upload");
  };
  auto dropped = conn_.query_map(kDropSuperseded,
                                 {job.space_id, job.node_id, job.parent_id, job.name},
                                 read_dropped);
  if (!dropped) {
    undo();
    return std::unexpected(db_err(dropped.error()));
  }
  auto id = enqueue_upload(job, created_at);
  if (!id) {
    undo();
    return std::unexpected(id.error());
  }
  if (auto c = conn_.execute_batch(own ? "COMMIT" : "RELEASE replace_upload"); !c) {
    undo();
    return std::unexpected(db_err(c.error()));
  }
  return QueuedUpload{*id, std::move(*dropped)};
}

Result<std::vector<DroppedUpload>> LocalDb::drop_uploads_for_node(const id::NodeId& node) {
  return lift(conn_.query_map("DELETE FROM upload_queue WHERE node_id = ?1 RETURNING id, path",
                              {node}, read_dropped));
}

Result<void> LocalDb::fail_upload(std::int64_t id, std::string_view error, bool gave_up) {
  return lift_done(conn_.execute(
      "UPDATE upload_queue SET attempts = attempts + 1, error = ?2, "
      "state = CASE WHEN ?3 THEN 'failed' ELSE 'pending' END WHERE id = ?1",
      {id, error, gave_up}));
}

Result<bool> LocalDb::set_upload_paused(std::int64_t id, bool paused) {
  auto r = paused ? conn_.execute(
                        "UPDATE upload_queue SET state = 'paused' "
                        "WHERE id = ?1 AND state IN ('pending', 'failed')",
                        {id})
                  : conn_.execute(
                        "UPDATE upload_queue SET state = 'pending', attempts = 0 "
                        "WHERE id = ?1 AND state = 'paused'",
                        {id});
  if (!r) return std::unexpected(db_err(r.error()));
  return *r > 0;
}

Result<std::vector<std::int64_t>> LocalDb::retry_failed_uploads() {
  return lift(conn_.query_map(
      "UPDATE upload_queue SET state = 'pending', attempts = 0 WHERE state = 'failed' RETURNING id",
      {}, [](const sql::Row& r) { return r.i64(0); }));
}

Result<void> LocalDb::finish_upload(std::int64_t id) {
  return lift_done(conn_.execute("DELETE FROM upload_queue WHERE id = ?1", {id}));
}

Result<void> LocalDb::set_upload_node(std::int64_t id, const id::NodeId& node) {
  return lift_done(conn_.execute("UPDATE upload_queue SET node_id = ?2 WHERE id = ?1", {id, node}));
}

Result<void> LocalDb::set_upload_sent(std::int64_t id, const ChunkHash& manifest) {
  return lift_done(conn_.execute("UPDATE upload_queue SET sent_manifest = ?2 WHERE id = ?1",
                                 {id, manifest.to_hex()}));
}

Result<std::optional<ChunkHash>> LocalDb::upload_sent(std::int64_t id) {
  auto r = conn_.query_first("SELECT sent_manifest FROM upload_queue WHERE id = ?1", {id},
                             [](const sql::Row& row) { return read_hash(row, 0); });
  if (!r) return std::unexpected(db_err(r.error()));
  if (!*r) return std::optional<ChunkHash>{};
  return std::move(**r);
}

Result<std::optional<std::string>> LocalDb::upload_state(std::int64_t id) {
  return lift(conn_.query_first("SELECT state FROM upload_queue WHERE id = ?1", {id},
                                [](const sql::Row& r) { return r.text(0); }));
}

Result<std::optional<UploadJobState>> LocalDb::upload_job(std::int64_t id) {
  // One statement: a row finished by another process meanwhile reads as gone.
  std::string text = "SELECT ";
  text += kJobColumns;
  text += ", state FROM upload_queue WHERE id = ?1";
  return lift(conn_.query_first(text, {id}, [](const sql::Row& r) -> sql::SqlResult<UploadJobState> {
    auto job = read_job(r);
    if (!job) return std::unexpected(job.error());
    auto state = r.text(10);
    if (!state) return std::unexpected(state.error());
    return UploadJobState{std::move(*job), std::move(*state)};
  }));
}

Result<std::vector<UploadJob>> LocalDb::upload_jobs(std::string_view condition,
                                                    std::optional<std::int64_t> id) {
  std::string text = "SELECT ";
  text += kJobColumns;
  text += " FROM upload_queue WHERE ";
  text += condition;
  text += " ORDER BY id";
  if (id) return lift(conn_.query_map(text, {*id}, read_job));
  return lift(conn_.query_map(text, {}, read_job));
}

Result<std::vector<UploadJob>> LocalDb::pending_uploads() {
  return upload_jobs("state = 'pending'", std::nullopt);
}

Result<std::vector<UploadJob>> LocalDb::paused_uploads() {
  return upload_jobs("state = 'paused'", std::nullopt);
}

Result<UploadCounts> LocalDb::upload_counts() {
  return lift(conn_.query_row(
      "SELECT coalesce(sum(state = 'pending'), 0), coalesce(sum(state = 'failed'), 0) "
      "FROM upload_queue",
      {}, [](const sql::Row& r) -> sql::SqlResult<UploadCounts> {
        auto p = r.u64(0);
        if (!p) return std::unexpected(p.error());
        auto f = r.u64(1);
        if (!f) return std::unexpected(f.error());
        return UploadCounts{*p, *f};
      }));
}

Result<std::optional<std::int64_t>> LocalDb::upload_id_for_path(std::string_view path) {
  return lift(conn_.query_first(
      "SELECT id FROM upload_queue WHERE path = ?1 ORDER BY id DESC LIMIT 1", {path},
      [](const sql::Row& r) { return r.i64(0); }));
}

Result<std::optional<std::string>> LocalDb::upload_state_for_path(std::string_view path) {
  return lift(conn_.query_first(
      "SELECT state FROM upload_queue WHERE path = ?1 ORDER BY id DESC LIMIT 1", {path},
      [](const sql::Row& r) { return r.text(0); }));
}

Result<std::optional<UnfinishedUpload>> LocalDb::unfinished_upload(const id::NodeId& node,
                                                                   std::string_view path) {
  return lift(conn_.query_first(
      "SELECT id, sent_manifest FROM upload_queue WHERE node_id = ?1 AND path = ?2 "
      "ORDER BY id DESC LIMIT 1",
      {node, path}, [](const sql::Row& r) -> sql::SqlResult<UnfinishedUpload> {
        auto id = r.i64(0);
        if (!id) return std::unexpected(id.error());
        auto h = read_hash(r, 1);
        if (!h) return std::unexpected(h.error());
        return UnfinishedUpload{*id, *h};
      }));
}

Result<std::vector<std::string>> LocalDb::queued_upload_paths() {
  return lift(conn_.query_map("SELECT path FROM upload_queue", {},
                              [](const sql::Row& r) { return r.text(0); }));
}

}  // namespace ostravane_localdb
