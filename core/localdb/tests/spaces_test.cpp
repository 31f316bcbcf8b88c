// Spaces and journal anchors: removing a space the user left, and clearing
// a space's tree for a reload without losing its pending saves.

#include <algorithm>

#include "ostravane_localdb/guarded_db.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_types/json.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0ST";
id::SpaceId space(char c) { return ok(id::SpaceId::from_str("spc_" + kU + c)); }

class SpaceRemoval : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());

  void SetUp() override {
    // Two spaces, each with a pinned file, a mirror row, a queued save, an
    // activity row and presence; one manifest shared by both.
    for (char c : {'A', 'B'}) {
      std::string s = space(c).str(), n = std::string("nod_") + c;
      exec("INSERT INTO spaces (space_id, name, role, root_node_id, journal_seq) "
           "VALUES (?1, 'S', 'editor', 'nod_root', 42)",
           {s});
      exec("INSERT INTO nodes (node_id, space_id, name, kind, mtime, meta_rev) "
           "VALUES (?1, ?2, 'f', 'file', 't', 1)",
           {n, s});
      exec("INSERT INTO local_state (node_id, materialized_version_id, pinned) "
           "VALUES (?1, 'ver_1', 1)",
           {n});
      exec("INSERT INTO mirror_files (space_id, rel_path, node_id, kind) VALUES (?1, 'f', ?2, "
           "'file')",
           {s, n});
      exec("INSERT INTO upload_queue (space_id, node_id, path, created_at) VALUES (?1, ?2, "
           "'/stage', 1)",
           {s, n});
      exec("INSERT INTO activity (space_id, seq, op, node_id, name, is_dir, actor_id, at_ms) "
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
    return ok(db.connection().query_row(
        "SELECT count(*) FROM " + table + " WHERE " + column + " = ?1", {key},
        [](const sql::Row& r) { return r.i64(0); }));
  }
};

TEST_F(SpaceRemoval, RemoveSpaceForgetsOnlyThatSpace) {
  ok(db.remove_space(space('A')));
  for (const char* t : {"nodes", "local_state", "mirror_files", "upload_queue", "activity",
                        "spaces"}) {
    EXPECT_EQ(count(t, 'A'), 0) << t;
    EXPECT_EQ(count(t, 'B'), 1) << t;
  }
  EXPECT_EQ(count("presence", 'A'), 1);  // not the space list's to remove
  EXPECT_EQ(db.connection().query_row("SELECT count(*) FROM manifests", {},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1);
  EXPECT_EQ(ok(db.journal_seq(space('A'))), 0);
  ok(db.set_journal_seq(space('A'), 7));  // no row: nothing changes
  EXPECT_EQ(count("spaces", 'A'), 0);
  ok(db.remove_space(space('A')));  // removing again is no failure
}

// A reload after a journal gap clears the tree only: the space's pending
// saves and what this machine holds of its files survive it.
TEST_F(SpaceRemoval, ResetTreeKeepsPendingSavesAndLocalState) {
  ok(db.reset_space_tree(space('A')));
  EXPECT_EQ(count("nodes", 'A'), 0);
  EXPECT_EQ(ok(db.journal_seq(space('A'))), 0);
  for (const char* t : {"local_state", "mirror_files", "upload_queue", "activity", "spaces"}) {
    EXPECT_EQ(count(t, 'A'), 1) << t;
  }
  EXPECT_EQ(ok(db.journal_seq(space('B'))), 42);
  EXPECT_EQ(count("nodes", 'B'), 1);
  EXPECT_EQ(ok(db.pending_uploads()).size(), 2u);
}

TEST_F(SpaceRemoval, JournalAnchor) {
  ok(db.set_journal_seq(space('B'), 50));
  EXPECT_EQ(ok(db.journal_seq(space('B'))), 50);
  EXPECT_EQ(ok(db.journal_seq(space('C'))), 0);
  // Ids compare byte for byte.
  auto lower = ok(id::SpaceId::from_str("spc_01hzy3j5w6kq9x8m2n4p7r0sta"));
  EXPECT_EQ(ok(db.journal_seq(lower)), 0);
}

using ostravane_types::model::Role;

Result<void> detail_exec(LocalDb& db, const char* sql) {
  auto r = db.connection().execute_batch(sql);
  if (!r) return std::unexpected(db_err(r.error()));
  return {};
}

SpaceRow row(char c, std::string name, Role role = Role::editor, std::int64_t seq = 0) {
  return SpaceRow{space(c), std::move(name), role,
                  ok(id::NodeId::from_str("nod_" + kU + c)), seq};
}

TEST(SpaceList, UpsertKeepsTheAnchorAndListsByName) {
  auto db = ok(LocalDb::open_in_memory());
  ok(db.upsert_space(row('A', "alpha", Role::viewer, 5)));
  ok(db.upsert_space(row('B', "Zeta", Role::manager)));
  EXPECT_EQ(ok(db.journal_seq(space('A'))), 5);  // a new space takes the given anchor

  // The refresh of a known space: new name, role and root, same anchor.
  auto renamed = row('A', "alpha!", Role::commenter, 0);
  renamed.root_node_id = ok(id::NodeId::from_str("nod_" + kU + "Z"));
  ok(db.upsert_space(renamed));
  renamed.journal_seq = 5;

  auto all = ok(db.spaces());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], row('B', "Zeta", Role::manager));  // byte order: capitals first
  EXPECT_EQ(all[1], renamed);
  EXPECT_EQ(ok(db.space(space('A'))), renamed);
  auto lower = ok(id::SpaceId::from_str("spc_01hzy3j5w6kq9x8m2n4p7r0sta"));
  EXPECT_EQ(ok(db.space(lower)), std::nullopt);
  EXPECT_EQ(ok(db.space(space('C'))), std::nullopt);
}

TEST(SpaceList, RolesReadByTheirExactNames) {
  auto db = ok(LocalDb::open_in_memory());
  struct Case {
    const char* stored;
    Role role;
  };
  const Case cases[] = {
      {"viewer", Role::viewer},   {"commenter", Role::commenter}, {"editor", Role::editor},
      {"manager", Role::manager}, {"owner", Role::viewer},        {"Editor", Role::viewer},
      {"", Role::viewer},
  };
  for (Role r : {Role::viewer, Role::commenter, Role::editor, Role::manager}) {
    ok(db.upsert_space(row('A', "a", r)));
    EXPECT_EQ(ok(db.connection().query_row("SELECT role FROM spaces", {},
                                           [](const sql::Row& x) { return x.text(0); })),
              ostravane_types::json::enum_text(r));
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(db.connection().execute("UPDATE spaces SET role = ?1", {c.stored}));
    EXPECT_EQ(ok(db.spaces())[0].role, c.role) << c.stored;
  }
  // A row of the wrong type fails the whole list.
  ASSERT_TRUE(db.connection().execute("UPDATE spaces SET journal_seq = 'x'"));
  EXPECT_EQ(db.spaces().error().message(),
            "Invalid column type Text at index: 4, name: journal_seq");
}

// The space-list refresh: in one transaction, spaces the service no longer
// lists are removed and the listed ones upserted; a failure leaves the old
// list whole.
TEST(SpaceList, ReplacingTheListIsOneTransaction) {
  GuardedDb guarded(ok(LocalDb::open_in_memory()));
  auto replace = [&](const std::vector<SpaceRow>& listed) {
    return guarded.transaction([&](LocalDb& db) -> Result<std::vector<SpaceRow>> {
      auto local = db.spaces();
      if (!local) return std::unexpected(local.error());
      for (const auto& s : *local) {
        bool still = std::any_of(listed.begin(), listed.end(),
                                 [&](const SpaceRow& l) { return l.id == s.id; });
        if (!still) {
          if (auto r = db.remove_space(s.id); !r) return std::unexpected(r.error());
        }
      }
      for (auto s : listed) {
        s.journal_seq = 0;
        if (auto r = db.upsert_space(s); !r) return std::unexpected(r.error());
      }
      return db.spaces();
    });
  };
  ok(replace({row('A', "a"), row('B', "b")}));
  ok(guarded.with([](LocalDb& db) { return db.set_journal_seq(space('B'), 30); }));

  auto names = [](const std::vector<SpaceRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.name + "@" + std::to_string(r.journal_seq) + " ";
    return out;
  };
  // A new space that cannot be stored: nothing of the refresh lands.
  ok(guarded.with([](LocalDb& db) {
    return detail_exec(db, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON spaces "
                           "WHEN new.name = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }));
  auto failed = replace({row('B', "b2"), row('C', "bad")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(names(ok(guarded.with([](LocalDb& db) { return db.spaces(); }))), "a@0 b@30 ");

  EXPECT_EQ(names(ok(replace({row('B', "b2"), row('C', "c")}))), "b2@30 c@0 ");
}

}  // namespace
}  // namespace ostravane_localdb
