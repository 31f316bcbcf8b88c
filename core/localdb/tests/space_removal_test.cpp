// Removing what is stored of a space: all of it when the user left the
// space, and its tree alone for a reload without losing its pending saves.

#include "ostravane_localdb/space_removal.hpp"

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;
using testing::space;

class SpaceRemoval : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());

  void SetUp() override {
    // Two spaces, each with a pinned file, a mirror row, a queued save, an
    // activity row and presence; one manifest shared by both.
    for (char c : {'A', 'B'}) {
      std::string s = space(c).str(), n = std::string("nod_") + c;
      exec(
          "INSERT INTO spaces (space_id, name, role, root_node_id, journal_seq) "
          "VALUES (?1, 'S', 'editor', 'nod_root', 42)",
          {s});
      exec(
          "INSERT INTO nodes (node_id, space_id, name, kind, mtime, meta_rev) "
          "VALUES (?1, ?2, 'f', 'file', 't', 1)",
          {n, s});
      exec(
          "INSERT INTO local_state (node_id, materialized_version_id, pinned) "
          "VALUES (?1, 'ver_1', 1)",
          {n});
      exec(
          "INSERT INTO mirror_files (space_id, rel_path, node_id, kind) VALUES (?1, 'f', ?2, "
          "'file')",
          {s, n});
      exec(
          "INSERT INTO upload_queue (space_id, node_id, path, created_at) VALUES (?1, ?2, "
          "'/stage', 1)",
          {s, n});
      exec(
          "INSERT INTO activity (space_id, seq, op, node_id, name, is_dir, actor_id, at_ms) "
          "VALUES (?1, 1, 'node.created', ?2, 'f', 0, 'usr_1', 5)",
          {s, n});
      exec("INSERT INTO presence VALUES (?1, ?2, 'usr_1', 'dev_1', 'Ann', 'viewing', 9)", {s, n});
    }
    exec("INSERT INTO manifests VALUES ('h', '{}')", {});
  }

  void exec(std::string_view sql, std::initializer_list<sql::Param> params) {
    ASSERT_TRUE(db.connection().execute(sql, params));
  }
  std::int64_t count(const std::string& table, char c) {
    std::string column = table == "local_state" ? "node_id" : "space_id";
    std::string key = table == "local_state" ? std::string("nod_") + c : space(c).str();
    return ok(
        db.connection().query_row("SELECT count(*) FROM " + table + " WHERE " + column + " = ?1",
                                  {key}, [](const sql::Row& r) { return r.i64(0); }));
  }
};

TEST_F(SpaceRemoval, RemoveSpaceForgetsOnlyThatSpace) {
  ok(db.space_removal().remove(space('A')));
  for (const char* t :
       {"nodes", "local_state", "mirror_files", "upload_queue", "activity", "spaces"}) {
    EXPECT_EQ(count(t, 'A'), 0) << t;
    EXPECT_EQ(count(t, 'B'), 1) << t;
  }
  EXPECT_EQ(count("presence", 'A'), 1);  // not the space list's to remove
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM manifests", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  EXPECT_EQ(ok(db.spaces().journal_seq(space('A'))), 0);
  ok(db.spaces().set_journal_seq(space('A'), 7));  // no row: nothing changes
  EXPECT_EQ(count("spaces", 'A'), 0);
  ok(db.space_removal().remove(space('A')));  // removing again is no failure
}

// A reload after a journal gap clears the tree only: the space's pending
// saves and what this machine holds of its files survive it.
TEST_F(SpaceRemoval, ResetTreeKeepsPendingSavesAndLocalState) {
  ok(db.space_removal().reset_tree(space('A')));
  EXPECT_EQ(count("nodes", 'A'), 0);
  EXPECT_EQ(ok(db.spaces().journal_seq(space('A'))), 0);
  for (const char* t : {"local_state", "mirror_files", "upload_queue", "activity", "spaces"}) {
    EXPECT_EQ(count(t, 'A'), 1) << t;
  }
  EXPECT_EQ(ok(db.spaces().journal_seq(space('B'))), 42);
  EXPECT_EQ(count("nodes", 'B'), 1);
  EXPECT_EQ(ok(db.uploads().pending()).size(), 2u);
}

}  // namespace
}  // namespace ostravane_localdb
