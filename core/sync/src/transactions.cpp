// The engine's write transactions, each one "BEGIN IMMEDIATE" ... "COMMIT"
// on the engine's connection (GuardedDb::transaction is the frame).

#include "ostravane_sync/transactions.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "journal_position.hpp"
#include "log_target.hpp"
#include "ostravane_log/log.hpp"

namespace ostravane_sync::transactions {

using ostravane_localdb::GuardedDb;
using ostravane_localdb::LocalDb;
using ostravane_localdb::SpaceRow;
using ostravane_types::model::JournalEntry;
using ostravane_types::model::JournalOp;
using ostravane_types::model::Member;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::Space;

namespace {}  // namespace

// Makes the stored spaces match the service's list in one transaction. With A and B stored and B
// and C listed, A is removed, B and C are upserted, and the rows then stored are returned. An
// empty list therefore removes every stored space, so a caller must not pass one in place of a
// failed request.
Result<std::vector<SpaceRow>> store_space_list(GuardedDb& db, const std::vector<Space>& spaces) {
  struct Forgotten {
    id::SpaceId space;
    std::int64_t uploads = 0;
  };
  // Declared outside the transaction so that the log lines below can be written after it has
  // ended.
  std::vector<Forgotten> forgotten;
  auto rows = db.transaction([&](LocalDb& conn) -> Result<std::vector<SpaceRow>> {
    // Starts from nothing on each run of the body, so a repeated run could not report a space
    // twice.
    forgotten.clear();
    auto stored = conn.spaces().list();
    if (!stored) return std::unexpected(stored.error());
    // Holds views into the ids of `spaces`, which outlives the set, so no id text is copied.
    std::unordered_set<std::string_view> listed;
    for (const auto& s : spaces) listed.insert(s.id.view());
    for (const auto& row : *stored) {
      if (listed.contains(row.id.view())) continue;
      // Queued uploads of a space the service no longer lists cannot be
      // sent anywhere; say how many go with it.
      auto uploads = conn.uploads().count_in_space(row.id);
      if (!uploads) return std::unexpected(uploads.error());
      // The count above has to come first: the removal takes the queued uploads with it.
      if (auto r = conn.space_removal().remove(row.id); !r) return std::unexpected(r.error());
      forgotten.push_back({row.id, *uploads});
    }
    for (const auto& s : spaces) {
      SpaceRow row{.id = s.id,
                   .name = s.name,
                   .role = s.role,
                   .root_node_id = s.root_node_id,
                   .journal_seq = 0};
      if (auto r = conn.spaces().upsert(row); !r) return std::unexpected(r.error());
    }
    // Read back inside the same transaction, so the caller gets the rows as the database holds
    // them and no other writer's change falls in between.
    return conn.spaces().list();
  });
  // Only a transaction that succeeded is reported; after an error no space is logged as forgotten.
  if (rows) {
    for (const auto& f : forgotten) {
      ostravane_log::info(detail::kEngineTarget,
                          "space no longer listed: forgotten with its queued uploads",
                          {{"space", f.space.view()}, {"uploads", f.uploads}});
    }
  }
  return rows;
}

// Stores one page, with every node at the same sequence number. load_snapshot passes the first
// page's position for all pages and sets the space's journal position itself after the last one. A
// failure on page three thus leaves pages one and two stored, but the journal position is not
// moved.
Result<void> store_snapshot_page(GuardedDb& db, const std::vector<NodeInfo>& nodes,
                                 std::uint64_t anchor) {
  // Nodes are never stored at 0: an anchor of 0 becomes 1, while 57 stays 57. The journal position
  // load_snapshot stores is not raised this way.
  const std::uint64_t seq = anchor == 0 ? 1 : anchor;
  return db.transaction([&](LocalDb& conn) -> Result<void> {
    auto view = conn.nodes();
    for (const auto& node : nodes) {
      if (auto r = view.upsert(node, seq); !r) return r;
    }
    return {};
  });
}

// The same removal store_space_list applies to a space that is no longer listed, but without
// counting or logging its uploads.
Result<void> remove_space(GuardedDb& db, const id::SpaceId& space) {
  return db.transaction([&](LocalDb& conn) { return conn.space_removal().remove(space); });
}

Result<void> reset_space_tree(GuardedDb& db, const id::SpaceId& space) {
  return db.transaction([&](LocalDb& conn) { return conn.space_removal().reset_tree(space); });
}

// Deletes the node's subtree, then drops the uploads queued for the node and returns them. Sharing
// one transaction keeps other connections from seeing the node gone with its uploads still queued.
// If the deletion fails, no upload is dropped.
Result<std::vector<ostravane_localdb::DroppedUpload>> delete_node_rows(GuardedDb& db,
                                                                       const id::NodeId& node,
                                                                       std::uint64_t seq) {
  return db.transaction(
      [&](LocalDb& conn) -> Result<std::vector<ostravane_localdb::DroppedUpload>> {
        if (auto r = conn.nodes().delete_subtree(node, seq); !r) {
          return std::unexpected(r.error());
        }
        return conn.uploads().drop_for_node(node);
      });
}

// Activity rows, node changes and the new journal position go in together, so the position never
// runs ahead of the changes it stands for. Were it stored separately, a stop between the two
// writes could skip entries or leave the position behind.
Result<void> apply_journal_page(GuardedDb& db, const std::vector<ActivityRow>& rows,
                                const std::vector<JournalEntry>& entries,
                                const id::SpaceId& space) {
  return db.transaction([&](LocalDb& conn) -> Result<void> {
    if (auto r = conn.activity().add(rows); !r) return r;
    for (const auto& entry : entries) {
      if (auto r = conn.nodes().upsert(entry.node, entry.seq); !r) return r;
      // A deletion entry has its node upserted like the others first; deleting afterwards, at the
      // same sequence number, gives the deletion the last word.
      if (entry.op == JournalOp::node_deleted) {
        if (auto r = conn.nodes().delete_subtree(entry.node_id, entry.seq); !r) {
          return std::unexpected(r.error());
        }
      }
    }
    // The last entry sets the position, so entries must come in ascending order: 41, 42, 43 hands
    // 43 to stored_seq. A page without entries still stores its activity rows but leaves the
    // position alone.
    if (!entries.empty())
      return conn.spaces().set_journal_seq(space, detail::stored_seq(entries.back().seq));
    return {};
  });
}

// Adds or updates the people given and removes nobody, so someone missing from the list keeps
// their row. An empty list writes nothing.
Result<void> store_people(GuardedDb& db, const std::vector<Member>& members) {
  return db.transaction([&](LocalDb& conn) -> Result<void> {
    auto account = conn.account();
    for (const auto& m : members) {
      if (auto r = account.put_person(m.user.id.view(), m.user.display_name, m.user.email); !r) {
        return r;
      }
    }
    return {};
  });
}

// Records a finished upload: the node's row, the version's manifest, and the mark that this
// version is materialized. One transaction keeps the mark from being stored without the manifest
// it refers to.
Result<void> record_upload_commit(GuardedDb& db, const id::VersionId& version, const NodeInfo& node,
                                  std::uint64_t seq,
                                  const ostravane_types::manifest::Manifest& manifest,
                                  const id::NodeId& node_id, std::int64_t now_secs) {
  return db.transaction([&](LocalDb& conn) -> Result<void> {
    if (auto r = conn.nodes().upsert(node, seq); !r) return r;
    if (auto r = conn.manifests().put(version, manifest); !r) return r;
    return conn.local_state().set_materialized(node_id, version, now_secs);
  });
}

// ---- One statement each ------------------------------------------------------

Result<ostravane_localdb::QueuedUpload> queue_upload(GuardedDb& db,
                                                     const ostravane_localdb::UploadJob& job,
                                                     std::int64_t now_secs) {
  // `replace` drops and queues inside one immediate transaction of its own.
  return db.with([&job, now_secs](LocalDb& conn) { return conn.uploads().replace(job, now_secs); });
}

Result<std::vector<ostravane_localdb::UploadJob>> pending_uploads(GuardedDb& db) {
  return db.with([](LocalDb& conn) { return conn.uploads().pending(); });
}

Result<std::vector<std::int64_t>> retry_failed_uploads(GuardedDb& db) {
  return db.with([](LocalDb& conn) { return conn.uploads().retry_failed(); });
}

Result<std::optional<ostravane_localdb::UploadJobState>> upload_job(GuardedDb& db,
                                                                    std::int64_t upload) {
  return db.with([upload](LocalDb& conn) { return conn.uploads().job(upload); });
}

Result<std::optional<ostravane_localdb::UploadState>> upload_state(GuardedDb& db,
                                                                   std::int64_t upload) {
  return db.with([upload](LocalDb& conn) { return conn.uploads().state(upload); });
}

// Clears the paused flag only; the answer is what set_paused reports.
Result<bool> resume_upload(GuardedDb& db, std::int64_t upload) {
  return db.with([upload](LocalDb& conn) { return conn.uploads().set_paused(upload, false); });
}

Result<std::optional<std::int64_t>> upload_for_path(GuardedDb& db, std::string_view path) {
  return db.with([path](LocalDb& conn) { return conn.uploads().id_for_path(path); });
}

// Upserts a single node outside a journal page, so the space's journal position does not move.
Result<void> node_row(GuardedDb& db, const NodeInfo& node, std::uint64_t seq) {
  return db.with([&](LocalDb& conn) { return conn.nodes().upsert(node, seq); });
}

Result<std::optional<NodeInfo>> name_in_folder(GuardedDb& db, const id::SpaceId& space,
                                               const id::NodeId& folder, std::string_view name) {
  return db.with([&](LocalDb& conn) { return conn.tree().child_by_name(space, folder, name); });
}

Result<std::optional<ostravane_types::manifest::Manifest>> manifest_of(
    GuardedDb& db, const id::VersionId& version) {
  return db.with([&](LocalDb& conn) { return conn.manifests().for_version(version); });
}

// Stores the manifest alone; unlike record_upload_commit it does not mark a node as materialized.
Result<void> store_manifest(GuardedDb& db, const id::VersionId& version,
                            const ostravane_types::manifest::Manifest& manifest) {
  return db.with([&](LocalDb& conn) { return conn.manifests().put(version, manifest); });
}

// The version may be absent here, whereas record_upload_commit always passes one. The time is in
// seconds, not milliseconds.
Result<void> materialized(GuardedDb& db, const id::NodeId& node,
                          const std::optional<id::VersionId>& version, std::int64_t now_secs) {
  return db.with(
      [&](LocalDb& conn) { return conn.local_state().set_materialized(node, version, now_secs); });
}

// Serves both directions: true sets the pin and false clears it.
Result<void> pin(GuardedDb& db, const id::NodeId& node, bool pinned) {
  return db.with([&](LocalDb& conn) { return conn.local_state().set_pinned(node, pinned); });
}

Result<std::vector<ActivityRow>> recent_activity(GuardedDb& db, std::uint32_t limit) {
  return db.with([limit](LocalDb& conn) { return conn.activity().recent(limit); });
}

// Looks up by the user id's text, the same key store_people writes under.
Result<std::optional<ostravane_localdb::Person>> person(GuardedDb& db, std::string_view user_id) {
  return db.with([user_id](LocalDb& conn) { return conn.account().person(user_id); });
}

}  // namespace ostravane_sync::transactions
