#pragma once
// LocalDb: one connection on the data directory's `state.db`, the SQLite
// file that every process of the client on this machine shares.  Every query
// of the core is an operation of one of its views, one view per group of
// tables, each a small object over the connection:
//
//   db.nodes().upsert(node, seq);          db.tree().children(space, folder);
//   db.uploads().enqueue(job, now_s);      db.settings().get(settings::kCacheLimit);
//
// A view is taken for the call at hand and not kept: it refers to the
// LocalDb's connection.  README.md lists the views and their tables.
//
// A LocalDb may move between threads but is never used by two at once: its
// owner keeps it behind a mutex (see guarded_db.hpp) for the whole of each
// operation and of each transaction.  Connections in several processes
// coordinate through SQLite alone: write-ahead logging, a 10 s busy timeout
// and transactions begun with "BEGIN IMMEDIATE".

#include <string>
#include <utility>

#include "ostravane_localdb/account.hpp"
#include "ostravane_localdb/activity.hpp"
#include "ostravane_localdb/local_state.hpp"
#include "ostravane_localdb/manifests.hpp"
#include "ostravane_localdb/mirror.hpp"
#include "ostravane_localdb/nodes.hpp"
#include "ostravane_localdb/presence.hpp"
#include "ostravane_localdb/settings.hpp"
#include "ostravane_localdb/space_removal.hpp"
#include "ostravane_localdb/spaces.hpp"
#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_localdb/transfers.hpp"
#include "ostravane_localdb/tree.hpp"
#include "ostravane_localdb/uploads.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_localdb {

using ostravane_types::CoreError;
using ostravane_types::Result;

// The schema version this program writes.
inline constexpr int kSchemaVersion = 10;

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

  // ---- the views
  AccountView account() { return AccountView(conn_); }
  ActivityView activity() { return ActivityView(conn_); }
  LocalStateView local_state() { return LocalStateView(conn_); }
  ManifestsView manifests() { return ManifestsView(conn_); }
  MirrorView mirror() { return MirrorView(conn_); }
  NodesView nodes() { return NodesView(conn_); }
  PresenceView presence() { return PresenceView(conn_); }
  SettingsView settings() { return SettingsView(conn_); }
  SpaceRemovalView space_removal() { return SpaceRemovalView(conn_); }
  SpacesView spaces() { return SpacesView(conn_); }
  TransfersView transfers() { return TransfersView(conn_); }
  TreeView tree() { return TreeView(conn_); }
  UploadsView uploads() { return UploadsView(conn_); }

  // The connection itself, for the owner's own plain statements and tests.
  sql::Connection& connection() { return conn_; }

 private:
  explicit LocalDb(sql::Connection conn) : conn_(std::move(conn)) {}

  sql::Connection conn_;
};

}  // namespace ostravane_localdb
