// The space list and journal anchors: upserts that keep the anchor, roles
// read by their exact names, and replacing the list in one transaction.

#include "ostravane_localdb/spaces.hpp"

#include <algorithm>

#include "ostravane_localdb/guarded_db.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_types/json.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::model::Role;
using testing::node;
using testing::ok;
using testing::space;

Result<void> detail_exec(LocalDb& db, const char* sql) {
  auto r = db.connection().execute_batch(sql);
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  return {};
}

SpaceRow row(char c, std::string name, Role role = Role::editor, std::int64_t seq = 0) {
  return SpaceRow{space(c), std::move(name), role, node(c), seq};
}

TEST(SpaceList, UpsertKeepsTheAnchorAndListsByName) {
  auto db = ok(LocalDb::open_in_memory());
  ok(db.spaces().upsert(row('A', "alpha", Role::viewer, 5)));
  ok(db.spaces().upsert(row('B', "Zeta", Role::manager)));
  EXPECT_EQ(ok(db.spaces().journal_seq(space('A'))), 5);  // a new space takes the given anchor

  // The refresh of a known space: new name, role and root, same anchor.
  auto renamed = row('A', "alpha!", Role::commenter, 0);
  renamed.root_node_id = node('Z');
  ok(db.spaces().upsert(renamed));
  renamed.journal_seq = 5;

  auto all = ok(db.spaces().list());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], row('B', "Zeta", Role::manager));  // byte order: capitals first
  EXPECT_EQ(all[1], renamed);
  EXPECT_EQ(ok(db.spaces().find(space('A'))), renamed);
  auto lower = ok(id::SpaceId::from_str("spc_01hzy3j5w6kq9x8m2n4p7r0sta"));
  EXPECT_EQ(ok(db.spaces().find(lower)), std::nullopt);
  EXPECT_EQ(ok(db.spaces().find(space('C'))), std::nullopt);
}

TEST(SpaceList, JournalAnchor) {
  auto db = ok(LocalDb::open_in_memory());
  ok(db.spaces().upsert(row('A', "a", Role::editor, 42)));
  ok(db.spaces().upsert(row('B', "b", Role::editor, 42)));
  ok(db.spaces().set_journal_seq(space('B'), 50));
  EXPECT_EQ(ok(db.spaces().journal_seq(space('B'))), 50);
  EXPECT_EQ(ok(db.spaces().journal_seq(space('A'))), 42);
  EXPECT_EQ(ok(db.spaces().journal_seq(space('C'))), 0);
  // Ids compare byte for byte.
  auto lower = ok(id::SpaceId::from_str("spc_01hzy3j5w6kq9x8m2n4p7r0sta"));
  EXPECT_EQ(ok(db.spaces().journal_seq(lower)), 0);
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
    ok(db.spaces().upsert(row('A', "a", r)));
    EXPECT_EQ(ok(db.connection().query_row("SELECT role FROM spaces", {},
                                           [](const sql::Row& x) { return x.text(0); })),
              ostravane_types::json::enum_text(r));
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(db.connection().execute("UPDATE spaces SET role = ?1", {c.stored}));
    EXPECT_EQ(ok(db.spaces().list())[0].role, c.role) << c.stored;
  }
  // A row of the wrong type fails the whole list.
  ASSERT_TRUE(db.connection().execute("UPDATE spaces SET journal_seq = 'x'"));
  EXPECT_EQ(db.spaces().list().error().message(),
            "Invalid column type Text at index: 4, name: journal_seq");
}

// The space-list refresh: in one transaction, spaces the service no longer
// lists are removed and the listed ones upserted; a failure leaves the old
// list whole.
TEST(SpaceList, ReplacingTheListIsOneTransaction) {
  GuardedDb guarded(ok(LocalDb::open_in_memory()));
  auto replace = [&](const std::vector<SpaceRow>& listed) {
    return guarded.transaction([&](LocalDb& db) -> Result<std::vector<SpaceRow>> {
      auto local = db.spaces().list();
      if (!local) return std::unexpected(local.error());
      for (const auto& s : *local) {
        bool still = std::any_of(listed.begin(), listed.end(),
                                 [&](const SpaceRow& l) { return l.id == s.id; });
        if (!still) {
          if (auto r = db.space_removal().remove(s.id); !r) return std::unexpected(r.error());
        }
      }
      for (auto s : listed) {
        s.journal_seq = 0;
        if (auto r = db.spaces().upsert(s); !r) return std::unexpected(r.error());
      }
      return db.spaces().list();
    });
  };
  ok(replace({row('A', "a"), row('B', "b")}));
  ok(guarded.with([](LocalDb& db) { return db.spaces().set_journal_seq(space('B'), 30); }));

  auto names = [](const std::vector<SpaceRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.name + "@" + std::to_string(r.journal_seq) + " ";
    return out;
  };
  // A new space that cannot be stored: nothing of the refresh lands.
  ok(guarded.with([](LocalDb& db) {
    return detail_exec(db,
                       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON spaces "
                       "WHEN new.name = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }));
  auto failed = replace({row('B', "b2"), row('C', "bad")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(names(ok(guarded.with([](LocalDb& db) { return db.spaces().list(); }))), "a@0 b@30 ");

  EXPECT_EQ(names(ok(replace({row('B', "b2"), row('C', "c")}))), "b2@30 c@0 ");
}

}  // namespace
}  // namespace ostravane_localdb
