// Notifications, marking one read, recent activity and the space list,
// against the service double's routes and space model.

#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/realtime_routes.hpp"
#include "ostravane_testing/team_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::ModelActor;
using ostravane_testing::RealtimeRoutes;
using ostravane_testing::TeamRoutes;
namespace sample = ostravane_testing::sample;

// Drives the core's calls to their end with wait() and checks each answer together with the
// requests the double logged for it. The tests seed the double through team, realtime or model, so
// an expected row can be traced back to a seeded record. Activity is read from what earlier pulls
// stored, so those tests refresh the space list, pull, change the model and pull again before they
// list anything. Ids here pad the number to four digits, 7 ending in 0007; a number above 9999
// would make the padding length wrap around.
std::string notification_id(int n) {
  std::string digits = std::to_string(n);
  return "ntf_01HZY3J5W6KQ9X8M2N4P7R" + std::string(4 - digits.size(), '0') + digits;
}

class NotificationOpsTest : public OpsTest {
 protected:
  // The base class builds its members first, so service and routes exist before these two take
  // them. sign_out replaces only the store and the core, so what was seeded here stays in place.
  TeamRoutes team{service, routes};
  RealtimeRoutes realtime{service, routes};
};

TEST_F(NotificationOpsTest, NotificationsReadTheFirstPageOnlyWithTheUnreadFilter) {
  // 120 notifications, every third one read.
  for (int i = 0; i < 120; ++i) {
    // The read flag falls on 0, 3, 6 up to 117, which makes 40 read and 80 unread.
    team.add_notification(TeamRoutes::notification_record(
        notification_id(i), "space.invited",
        {{"space_name", "S" + std::to_string(i)}, {"by", {{"display_name", "Ann"}}}}, i % 3 == 0));
  }
  auto all = core->notifications(false).wait();
  ASSERT_TRUE(all) << all.error();
  // 120 records exist, but the call stops after one page of 100; the last 20 are not fetched.
  ASSERT_EQ(all->size(), 100u);
  EXPECT_EQ((*all)[0].id, notification_id(0));
  EXPECT_TRUE((*all)[0].read);
  // The text is put together from the record's data: the name under "by" and the space name.
  EXPECT_EQ((*all)[1].text, "Ann added you to “S1”.");
  EXPECT_EQ((*all)[99].id, notification_id(99));

  auto unread = core->notifications(true).wait();
  ASSERT_TRUE(unread);
  // All 80 unread records fit in one page. Number 0 is read, so the list starts at number 1.
  ASSERT_EQ(unread->size(), 80u);
  for (const auto& n : *unread) EXPECT_FALSE(n.read) << n.id;
  EXPECT_EQ((*unread)[0].id, notification_id(1));
  // The filter travels to the service as a query parameter. Exactly two requests also proves that
  // the full first page caused no follow-up.
  EXPECT_EQ(targets("/v1/notifications"),
            (std::vector<std::string>{"GET /v1/notifications?limit=100&unread=false",
                                      "GET /v1/notifications?limit=100&unread=true"}));

  sign_out();
  EXPECT_EQ(outcome(core->notifications(true).wait()), "not signed in");
}

TEST_F(NotificationOpsTest, MarkReadParsesTheIdSendsOnePostAndReportsRefusals) {
  // The last case is an id of another kind. The message is the same for each and, unlike that of
  // the other id kinds, leaves out the argument.
  for (std::string bad : {std::string(""), std::string("nope"), std::string(sample::kSpace)}) {
    EXPECT_EQ(outcome(core->mark_notification_read(bad).wait()), "bad notification id") << bad;
  }
  // An empty log shows that the id is parsed before anything is sent, and that making the core
  // sent nothing either.
  EXPECT_TRUE(requests().empty());

  auto marked = core->mark_notification_read(notification_id(7)).wait();
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(realtime.marked_read(), (std::vector<std::string>{notification_id(7)}));
  // With no filter, targets() lists the whole log, so this one POST is all the test has sent so
  // far.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"POST /v1/notifications/" + notification_id(7) + "/read"}));
  EXPECT_TRUE(requests().back().body.empty());

  // The id is well formed this time, so the refusal comes from the service and its status must
  // show in the error text.
  realtime.fail_mark_read(500);
  auto refused = core->mark_notification_read(notification_id(8)).wait();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("500"), std::string::npos)
      << refused.error().to_string();
}

TEST_F(NotificationOpsTest, RefreshSpacesStoresTheServiceListAndAnswersByName) {
  const std::string zulu = model.add_space("Zulu");
  const std::string alpha = model.add_space("Alpha", "viewer");
  const std::string mid = model.add_space("Mid");
  auto first = core->refresh_spaces().wait();
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> names;
  for (const auto& s : *first) names.push_back(s.name);
  // The spaces were added as Zulu, Alpha, Mid, so this order comes from sorting by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Mid", "Zulu"}));
  EXPECT_EQ((*first)[0].id, alpha);
  EXPECT_EQ((*first)[0].role, "viewer");

  model.remove_space(mid);
  auto second = core->refresh_spaces().wait();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  // Mid is gone from the stored list too, which moves Zulu up from index 2 to 1.
  EXPECT_EQ((*second)[1].id, zulu);

  // A refresh that fails leaves the stored list as it was.
  model.rename_space(zulu, "Aardvark");
  // The failure applies to one request. The rename before it makes a wrongly updated list visible,
  // because Aardvark would sort ahead of Alpha.
  model.fail(SpaceModel::Route::Spaces, 503, 1);
  auto failed = core->refresh_spaces().wait();
  ASSERT_FALSE(failed);
  // spaces() answers from the stored list without waiting on the service.
  auto stored = core->spaces();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1].name, "Zulu");
}

// Activity comes from journal pulls: a space loaded from its snapshot, then
// changes by the given actors pulled from its journal.
class ActivityOpsTest : public NotificationOpsTest {
 protected:
  // The first test makes ann and bot members of Film; ghost joins no space, so no members answer
  // can name it.
  const std::string ann = "usr_01HZY3J5W6KQ9X8M2N4P7R0A01";
  const std::string bot = "usr_01HZY3J5W6KQ9X8M2N4P7R0A02";
  const std::string ghost = "usr_01HZY3J5W6KQ9X8M2N4P7R0A03";

  void pull(const std::string& space) {
    auto pulled = core->pull(space).wait();
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    ASSERT_TRUE(pulled) << pulled.error();
  }
  std::vector<std::string> texts(const std::vector<ostravane_ffi::FfiActivity>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.space_name + ": " + a.text);
    return out;
  }
};

TEST_F(ActivityOpsTest, NamesComeFromOneMembersRequestPerSpaceAndUnknownActorsStaySomeone) {
  const std::string film = model.add_space("Film");
  const std::string docs = model.add_space("Docs");
  model.add_member(film, ann, "Ann", "ann@example.com");
  model.add_member(film, bot, "Robo", "robo@example.com");
  ASSERT_TRUE(core->refresh_spaces().wait());
  pull(film);
  pull(docs);

  // The add row keeps the name the file had then, clip.mov, while the rename row shows cut.mov.
  const std::string clip = model.create(film, model.root(film), "clip.mov", "file", {ann});
  model.rename(film, clip, "cut.mov", {ann});
  model.create(film, model.root(film), "notes", "dir", {bot, "agent"});
  model.create(film, model.root(film), "x.txt", "file", {ghost, "plugin"});
  // Entries that make no activity row, so that the two spaces' journal
  // times (one second per entry) do not meet.
  for (int i = 0; i < 4; ++i) model.touch(docs, model.root(docs), "version.labeled");
  // Film has four changes, so the four fillers put these two creations later than all of them.
  model.create(docs, model.root(docs), "a.txt", "file", {ghost});
  model.create(docs, model.root(docs), "b.txt", "file", {sample::kUser});
  pull(film);
  pull(docs);

  // A limit of 0 lists nothing and asks nobody.
  auto none = core->recent_activity(0).wait();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(realtime.members_requests(film) + realtime.members_requests(docs), 0u);

  auto listed = core->recent_activity(50).wait();
  ASSERT_TRUE(listed) << listed.error();
  // Rows of both spaces are merged, newest first. An actor of kind "agent" is marked in the text;
  // the signed-in user becomes "You".
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{
                                "Docs: You added b.txt",
                                "Docs: Someone added a.txt",
                                "Film: Someone added x.txt",
                                "Film: Robo (agent) added notes",
                                "Film: Ann renamed cut.mov",
                                "Film: Ann added clip.mov",
                            }));
  // Film has three actors to name, yet one members request covers them all.
  EXPECT_EQ(realtime.members_requests(film), 1u);
  EXPECT_EQ(realtime.members_requests(docs), 1u);
  EXPECT_TRUE((*listed)[0].by_me);
  EXPECT_EQ((*listed)[2].actor_kind, "plugin");
  EXPECT_EQ((*listed)[3].actor_name, "Robo");
  EXPECT_TRUE((*listed)[3].is_dir);

  // Names stored by the first call need no request; the ghost's space is
  // asked again (once), since its actor is still unknown.
  auto again = core->recent_activity(3).wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 3u);
  EXPECT_EQ(realtime.members_requests(film), 2u);
  EXPECT_EQ(realtime.members_requests(docs), 2u);

  // A space the service no longer lists leaves the list with its rows.
  model.remove_space(docs);
  ASSERT_TRUE(core->refresh_spaces().wait());
  auto after = core->recent_activity(50).wait();
  ASSERT_TRUE(after);
  // Of the six rows the two from Docs are gone, leaving Film's four.
  ASSERT_EQ(after->size(), 4u);
  for (const auto& a : *after) EXPECT_EQ(a.space_id, film);
}

TEST_F(ActivityOpsTest, SignedOutNothingIsMineAndMembersFailuresAreOnlyLogged) {
  const std::string film = model.add_space("Film");
  ASSERT_TRUE(core->refresh_spaces().wait());
  pull(film);
  model.create(film, model.root(film), "mine.txt", "file", {sample::kUser});
  model.create(film, model.root(film), "theirs.txt", "file", {ann});
  pull(film);

  sign_out();
  // The rows are stored locally, so listing works without a session; only the names are lost, even
  // for the user's own change.
  auto listed = core->recent_activity(10).wait();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{"Film: Someone added theirs.txt",
                                                      "Film: Someone added mine.txt"}));
  for (const auto& a : *listed) EXPECT_FALSE(a.by_me);
  // One attempt for the space, refused without a session.
  EXPECT_EQ(realtime.members_requests(film), 0u);
}

}  // namespace
}  // namespace ostravane_core::testing
