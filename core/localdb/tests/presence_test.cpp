// Teammates' presence: merging a user's devices, what counts as a visible
// change, expiry, and the revision counter.

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::DateTime;
using ostravane_types::model::Presence;
using ostravane_types::model::PresenceState;
using testing::node;
using testing::ok;
using testing::space;
using testing::user;

Presence report(char u, std::string name, std::string device, PresenceState state,
                std::int64_t expires, char n = 'F', char s = 'A') {
  Presence p;
  p.space_id = space(s);
  p.node_id = node(n);
  p.user_id = user(u);
  p.user_name = std::move(name);
  p.device_id = std::move(device);
  p.state = state;
  p.expires_at = DateTime::from_unix(expires, 900'000'000);  // the fraction is dropped
  return p;
}

std::string shown(const std::vector<PresenceRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += ", ";
    out += r.user_name + ":" + std::string(ostravane_types::json::enum_text(r.state)) + "@" +
           std::to_string(r.expires_at);
  }
  return out;
}

class PresenceStore : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  std::string file(std::int64_t now = 0, char n = 'F') {
    return shown(ok(db.presence().on_node(node(n), now)));
  }
};

// Each step: a report, whether the file's shown presence changed, what it
// shows afterwards and the revision counter.
TEST_F(PresenceStore, OneUserOnTwoDevices) {
  const auto V = PresenceState::viewing, E = PresenceState::editing, N = PresenceState::none;
  struct Step {
    const char* what;
    Presence p;
    bool changed;
    std::string shows;
    std::int64_t rev;
  };
  const Step steps[] = {
      {"first viewer", report('A', "Ann", "mac", V, 100), true, "Ann:viewing@100", 1},
      {"only the expiry moves", report('A', "Ann", "mac", V, 200), false, "Ann:viewing@200", 1},
      {"second device, same state", report('A', "Ann", "ipad", V, 150), false, "Ann:viewing@200",
       1},
      {"second device edits", report('A', "Ann", "ipad", E, 150), true, "Ann:editing@200", 2},
      {"another name on a device", report('A', "Anna", "mac", V, 200), true, "Anna:editing@200", 3},
      {"editing device leaves", report('A', "Ann", "ipad", N, 0), true, "Anna:viewing@200", 4},
      {"a device without a row leaves", report('A', "Ann", "phone", N, 0), false,
       "Anna:viewing@200", 4},
      {"last device leaves", report('A', "Ann", "mac", N, 0), true, "", 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(ok(db.presence().set(s.p)), s.changed);
    EXPECT_EQ(file(), s.shows);
    EXPECT_EQ(ok(db.presence().rev()), s.rev);
  }
}

TEST_F(PresenceStore, ListingsCountUnexpiredRowsAndOrderEditorsFirst) {
  const auto V = PresenceState::viewing, E = PresenceState::editing;
  ok(db.presence().set(report('Z', "Zoe", "d", E, 100)));
  ok(db.presence().set(report('A', "anna", "d", V, 100)));
  ok(db.presence().set(report('B', "Bob", "d", V, 100, 'G')));
  ok(db.presence().set(report('C', "Cy", "d", V, 100, 'H', 'B')));  // another space
  EXPECT_EQ(shown(ok(db.presence().in_space(space('A'), 99))),
            "Zoe:editing@100, Bob:viewing@100, "
            "anna:viewing@100");
  EXPECT_EQ(shown(ok(db.presence().in_space(space('A'), 100))), "");  // expiry is exclusive
  EXPECT_EQ(file(99), "Zoe:editing@100, anna:viewing@100");
  auto rows = ok(db.presence().on_node(node('G'), 0));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (PresenceRow{space('A'), node('G'), user('B'), "Bob", PresenceState::viewing, 100}));

  // A row stored with a state of another text shows as viewing (its place
  // in the order still follows the stored text).
  ASSERT_TRUE(
      db.connection().execute("UPDATE presence SET state = 'idle' WHERE user_name = 'Zoe'"));
  EXPECT_EQ(file(99), "Zoe:viewing@100, anna:viewing@100");
}

TEST_F(PresenceStore, ExpiryAndChangedFiles) {
  const auto V = PresenceState::viewing;
  EXPECT_EQ(ok(db.presence().rev()), 0);
  ok(db.presence().set(report('A', "Ann", "1", V, 100, 'F')));      // rev 1
  ok(db.presence().set(report('B', "Bob", "1", V, 100, 'F')));      // rev 2
  ok(db.presence().set(report('A', "Ann", "1", V, 100, 'G')));      // rev 3
  ok(db.presence().set(report('A', "Ann", "1", V, 500, 'H')));      // rev 4
  ok(db.presence().set(report('C', "Cy", "1", V, 100, 'K', 'B')));  // rev 5, space B
  EXPECT_EQ(ok(db.presence().changed_since(space('A'), 4)), std::vector<id::NodeId>{});
  EXPECT_EQ(ok(db.presence().changed_since(space('A'), 1)),
            (std::vector<id::NodeId>{node('F'), node('G'), node('H')}));

  // Rows expiring at `now` go; each file once, sorted, with its own revision.
  auto gone = ok(db.presence().expire(100));
  using Pair = std::pair<id::SpaceId, id::NodeId>;
  EXPECT_EQ(gone, (std::vector<Pair>{
                      {space('A'), node('F')}, {space('A'), node('G')}, {space('B'), node('K')}}));
  EXPECT_EQ(ok(db.presence().rev()), 8);
  EXPECT_EQ(file(0), "");
  EXPECT_EQ(file(0, 'H'), "Ann:viewing@500");
  // A file changed twice comes once, at its latest revision.
  EXPECT_EQ(ok(db.presence().changed_since(space('A'), 2)),
            (std::vector<id::NodeId>{node('H'), node('F'), node('G')}));
  EXPECT_EQ(ok(db.presence().changed_since(space('B'), 0)), std::vector<id::NodeId>{node('K')});
  EXPECT_TRUE(ok(db.presence().expire(100)).empty());
  EXPECT_EQ(ok(db.presence().rev()), 8);
}

}  // namespace
}  // namespace ostravane_localdb
