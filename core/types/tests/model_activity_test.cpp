// Activity rows made from journal entries.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/journal.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;

using model::ActorKind;
using model::JournalEntry;
using Op = model::JournalOp;

// One entry is checked against its whole row, then reused with a few fields changed, so each later
// result can be traced to what was changed. The row carries ids, op and actor kind as text and the
// time as a count of milliseconds.
TEST(ActivityRow, FromJournalEntries) {
  model::NodeInfo node{id::NodeId::from_str(kNode).value(),
                       id::SpaceId::from_str(kSpace).value(),
                       std::nullopt,
                       "Cut.mov",
                       model::NodeKind::dir,
                       std::nullopt,
                       0,
                       std::nullopt,
                       1,
                       true,
                       DateTime{},
                       std::nullopt};
  JournalEntry e;
  e.seq = 42;
  e.op = Op::node_deleted;
  e.node_id = node.id;
  e.actor_id = id::UserId::from_str(kUser).value();
  e.actor_kind = ActorKind::other;
  // The part below a millisecond is cut, not rounded: 1.999999 s after the epoch gives 1999 in the
  // row, where rounding would give 2000.
  e.ts = DateTime::parse_rfc3339("1970-01-01T00:00:01.999999Z").value();
  e.node = node;
  auto row = model::activity_row(e);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (model::ActivityRow{kSpace, 42, "node.deleted", kNode, "Cut.mov", true, kUser,
                                      1999, "other"}));

  struct Case {
    Op op;
    bool gives_row;
  };
  // The loop changes nothing but op, so op alone decides here whether there is a row. The last
  // four kinds give an empty optional, not a blank row.
  const Case cases[] = {{Op::node_created, true},      {Op::node_renamed, true},
                        {Op::node_moved, true},        {Op::node_deleted, true},
                        {Op::node_restored, true},     {Op::version_created, true},
                        {Op::version_labeled, false},  {Op::sidecar_updated, false},
                        {Op::incoming_started, false}, {Op::other, false}};
  for (const auto& c : cases) {
    e.op = c.op;
    EXPECT_EQ(model::activity_row(e).has_value(), c.gives_row) << json::enum_text(c.op);
  }
  // The loop left op at Op::other, which gives no row, so it must be set again before the results
  // below are dereferenced.
  e.op = Op::node_created;
  e.actor_kind = ActorKind::human;
  e.node.kind = model::NodeKind::file;
  EXPECT_EQ(model::activity_row(e)->actor_kind, "human");
  EXPECT_FALSE(model::activity_row(e)->is_dir);
  EXPECT_EQ(model::activity_row(e)->op, "node.created");
}

}  // namespace
