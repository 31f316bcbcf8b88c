// ensure_item and pull against the service double's space model: what is
// sent (the request log), the parse order, and the anchor.

#include <string>

#include "ops_support.hpp"

namespace ostravane_core::testing {
namespace {

class ContentReadsTest : public OpsTest {
 protected:
  std::string space = model.add_space("Film");
  std::string root = model.root(space);
};

TEST_F(ContentReadsTest, EnsureItemPullsOnlyForANodeTheMirrorLacks) {
  const std::string file = model.create(space, root, "cut.mov");
  EXPECT_EQ(core->ensure_item(space, file).wait(), true);
  const std::size_t after_first = service.requests().size();
  EXPECT_EQ(requests("/snapshot").size(), 1u);

  // Known now: nothing is sent.
  EXPECT_EQ(core->ensure_item(space, file).wait(), true);
  EXPECT_EQ(service.requests().size(), after_first);

  // A node the service does not have either: one pull (a journal read), false.
  const std::size_t journal_reads = requests("/journal").size();
  const std::string stranger = "nod_01HZY3J5W6KQ9X8M2N4P7R0S99";
  EXPECT_EQ(core->ensure_item(space, stranger).wait(), false);
  EXPECT_EQ(requests("/journal").size(), journal_reads + 1);
  EXPECT_EQ(requests("/snapshot").size(), 1u);

  // A node made since: the pull brings it in.
  const std::string later = model.create(space, root, "later.mov");
  EXPECT_EQ(core->ensure_item(space, later).wait(), true);
  EXPECT_EQ(requests("/journal").size(), journal_reads + 2);
}

TEST_F(ContentReadsTest, EnsureItemParsesTheSpaceFirstAndSendsNothingOnABadId) {
  EXPECT_EQ(outcome(core->ensure_item("x", "y").wait()), "bad space id \"x\"");
  EXPECT_EQ(outcome(core->ensure_item(space, "y").wait()), "bad node id \"y\"");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ContentReadsTest, PullGivesTheStoredAnchorTheSameTwiceWhenNothingChanged) {
  const std::string a = model.create(space, root, "a");
  model.rename(space, a, "b");
  auto first = core->pull(space).wait();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, model.journal_seq(space));
  EXPECT_EQ(core->pull(space).wait(), first);

  model.create(space, root, "c");
  EXPECT_EQ(core->pull(space).wait(), *first + 1);
  EXPECT_EQ(outcome(core->pull("spc_nope").wait()), "bad space id \"spc_nope\"");
}

TEST_F(ContentReadsTest, FailuresMapToTheirCases) {
  model.fail(SpaceModel::Route::Snapshot, 403, 1);
  auto refused = core->pull(space).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Case::Forbidden);

  const std::string unknown = "spc_01HZY3J5W6KQ9X8M2N4P7R0S98";
  auto missing = core->pull(unknown).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FfiError::Case::NotFound);
  EXPECT_EQ(missing.error().message(), "not found: space " + unknown);

  sign_out();
  const std::size_t before = service.requests().size();
  auto signed_out = core->ensure_item(space, "nod_01HZY3J5W6KQ9X8M2N4P7R0S97").wait();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind(), FfiError::Case::NotSignedIn);
  EXPECT_EQ(service.requests().size(), before);
}

}  // namespace
}  // namespace ostravane_core::testing
