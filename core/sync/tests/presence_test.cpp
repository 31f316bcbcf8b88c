// Presence through the engine: this Mac's notes and sign-out's endings
// against the service double, and teammates' records in the shared
// database with what the host hears of them.

#include <algorithm>
#include <optional>

#include "engine_support.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_types/datetime.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_apiclient::StoredTokens;
using ostravane_testing::ApiRoutes;
using ostravane_testing::TeamRoutes;
using ostravane_types::DateTime;
using S = model::PresenceState;
using EventKind = RecordingDelegate::Event::Kind;

// kA, kB and kC stand for three files of one space. Most tests use kA alone; kB comes in where a
// test must tell two files apart.
const id::SpaceId kSpace = id::SpaceId::from_stored(sample::kSpace);
const id::NodeId kA = id::NodeId::from_stored(sample::kNode);
const id::NodeId kB = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0SB1");
const id::NodeId kC = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0SC1");
const std::string kTeammate = "usr_01HZY3J5W6KQ9X8M2N4P7R0T01";

// The account these tokens belong to is sample::kUser, which decides whose presence records count
// as this Mac's own. The access token is the one the tests see again as "access-0" in the
// requests.
StoredTokens signed_in() {
  return StoredTokens{ApiRoutes::kAccessToken, ApiRoutes::kRefreshToken, 4'000'000'000,
                      model::User{id::UserId::from_stored(sample::kUser), "ana@example.test",
                                  "Ana Novak", model::UserKind::human},
                      id::DeviceId::from_stored(sample::kDevice)};
}

class PresenceEngineTest : public EngineTest {
 protected:
  // Declaration order matters: team is built from routes, so routes has to be initialized first.
  // The engine stays null until the constructor body has stored the tokens.
  ApiRoutes routes{service};
  TeamRoutes team{service, routes};
  std::shared_ptr<SyncEngine> engine;

  PresenceEngineTest() {
    // Signing in comes before the engine is opened, so every test here starts signed in; tests of
    // the signed-out case clear the store themselves.
    tokens->save(signed_in());
    engine = engine_at(dir);
  }

  // The presence requests the double has logged, in order.
  std::vector<ostravane_testing::LoggedRequest> presence_requests() const {
    std::vector<ostravane_testing::LoggedRequest> out;
    // Picks requests by path ending, whether or not they have been answered, so a report still
    // held by the double is included with replied false.
    for (auto& r : service.requests()) {
      if (r.path.ends_with("/presence")) out.push_back(r);
    }
    return out;
  }
};

TEST_F(PresenceEngineTest, AViewNotePostsTheReportOnATaskOfItsOwn) {
  // Scripted before the note, because the report may reach the double as soon as it is noted.
  team.script_reports({TeamRoutes::ReportAnswer::record().behind_gate("answer")});
  {
    // note_activity starts its report on the runtime current on this thread, so the runtime is
    // entered for the length of this block.
    auto entered = rt.enter();
    // Returns while the report waits for its answer: the read that noted
    // never waits for the network.
    note_activity(engine, kSpace, kA, S::viewing);
  }
  ASSERT_TRUE(team.wait_for_reports(1));
  auto sent = presence_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The gate is still closed here, so the note returned without the answer having come.
  EXPECT_FALSE(sent[0].replied);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/spaces/" + sample::kSpace + "/presence");
  EXPECT_EQ(sent[0].body, R"({"node_id":")" + sample::kNode + R"(","state":"viewing"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(sent[0].header("If-Match"), std::nullopt);
  EXPECT_TRUE(engine->presence()->test_ticking());
  // Lets the held report finish, so that the test does not end with the request still open.
  service.open_gate("answer");
  ASSERT_TRUE(service.wait_for_reply(sent[0].id));
}

// A request that is not made cannot be waited for, so a note for kB serves as a marker: its report
// must be the second one logged. Had the repeated note for kA made a request, kA could take that
// place or raise the count to three.
TEST_F(PresenceEngineTest, ANoteForAFileShownAlreadyMakesNoRequest) {
  auto entered = rt.enter();
  note_activity(engine, kSpace, kA, S::viewing);
  ASSERT_TRUE(team.wait_for_reports(1));
  time.advance(30s);
  note_activity(engine, kSpace, kA, S::viewing);  // viewing shown, 30 s ago
  note_activity(engine, kSpace, kB, S::editing);  // a report: it comes second
  ASSERT_TRUE(team.wait_for_reports(2));
  auto reports = team.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].node_id, kB.str());
  EXPECT_EQ(reports[1].state, "editing");
}

// note_presence only records the state and says what to report; sending is left to the caller. The
// note carries the sink and the generation that report_one needs, while note_activity covers both
// steps at once.
TEST_F(PresenceEngineTest, NotePresenceHandsTheReportToACallerThatAwaitsIt) {
  auto note = note_presence(engine, kSpace, kA, S::editing);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->report, S::editing);
  EXPECT_EQ(note->generation, engine->presence()->generation());
  // The note alone has sent nothing; the single report counted further down comes from report_one.
  EXPECT_TRUE(presence_requests().empty());
  auto sent = rt.block_on(PresenceReporter::report_one(engine->presence(), note->sink,
                                                       note->generation, kSpace, kA, S::editing));
  EXPECT_TRUE(sent.has_value()) << error_text(sent);
  EXPECT_EQ(team.reports().size(), 1u);
  // The repeated note still exists, since the arrow reads through it, but its report is empty
  // because editing is already shown.
  EXPECT_EQ(note_presence(engine, kSpace, kA, S::editing)->report, std::nullopt);
}

TEST_F(PresenceEngineTest, TheServiceAnswerMustBeAPresenceRecord) {
  struct Case {
    TeamRoutes::ReportAnswer answer;
    std::string error;
  };
  // An unreadable body counts as a network error although the service replied, while the two
  // refusals keep the service's message: 409 becomes a conflict, and 503 a server error that also
  // names the code.
  for (const Case& c :
       {Case{TeamRoutes::ReportAnswer::bad_body(), "network: error decoding response body"},
        Case{TeamRoutes::ReportAnswer::refused(409), "conflict: presence refused"},
        Case{TeamRoutes::ReportAnswer::refused(503),
             "server error 503: presence_failed: presence refused"}}) {
    team.script_reports({c.answer});
    auto sink = std::make_shared<ApiPresence>(api());
    auto sent = rt.block_on(sink->send(kSpace, kA, S::viewing));
    EXPECT_EQ(error_text(sent), c.error);
  }
  // Without tokens the sink has no account, and send fails with its own error instead of one from
  // the service.
  tokens->save(std::nullopt);
  auto sink = std::make_shared<ApiPresence>(api());
  EXPECT_EQ(sink->account(), std::nullopt);
  EXPECT_EQ(error_text(rt.block_on(sink->send(kSpace, kA, S::viewing))), "not signed in");
}

TEST_F(PresenceEngineTest, AnAnswerHeldBeyondFiveSecondsFailsTheReport) {
  team.script_reports({TeamRoutes::ReportAnswer::record().behind_gate("late")});
  auto note = note_presence(engine, kSpace, kA, S::viewing);
  ASSERT_TRUE(note && note->report);
  // Spawned rather than blocked on, because this thread has to move the manual clock while the
  // report waits. The gate "late" is never opened, so only the timeout can end the report.
  auto report = rt.spawn(PresenceReporter::report_one(engine->presence(), note->sink,
                                                      note->generation, kSpace, kA, S::viewing));
  ASSERT_TRUE(team.wait_for_reports(1));
  // The timeout must be asleep before the clock moves. If the five seconds passed first, its
  // deadline would be counted from the later time and the wait below would not end.
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));
  time.advance(5s);
  EXPECT_EQ(error_text(report.wait()), "network: presence report timed out");
  // The request was abandoned: the double sees the client leave.
  EXPECT_TRUE(service.wait_for_client_close(presence_requests().at(0).id));
}

TEST_F(PresenceEngineTest, SignOutEndsEveryShownFileWithTheTokensOfBefore) {
  {
    auto entered = rt.enter();
    note_activity(engine, kSpace, kA, S::viewing);
    note_activity(engine, kSpace, kB, S::editing);
    // Both first reports must have arrived before the endings are scripted, or they would use up
    // the answers meant for the endings.
    ASSERT_TRUE(team.wait_for_reports(2));
    // The second ending waits behind the first, held by the double.
    team.script_reports({TeamRoutes::ReportAnswer::record().behind_gate("first ending"),
                         TeamRoutes::ReportAnswer::record()});
    // Called while the runtime is entered and the tokens are still stored; the endings need both.
    // Clearing the store on the next line must not affect endings already under way.
    end_session_presence(engine);
    tokens->save(std::nullopt);  // what sign-out does right after
  }
  ASSERT_TRUE(team.wait_for_reports(3));
  service.open_gate("first ending");
  ASSERT_TRUE(team.wait_for_reports(4));
  auto reports = team.reports();
  ASSERT_EQ(reports.size(), 4u);
  std::vector<std::string> ended;
  // Reports 0 and 1 are the notes for kA and kB; 2 and 3 are their endings. Both carry the old
  // token, even the second, which is sent after the store was emptied.
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(reports[i].state, "none");
    EXPECT_EQ(reports[i].bearer, "access-0");
    ended.push_back(reports[i].node_id);
  }
  // The order in which the files are ended is not promised, so both lists are sorted before they
  // are compared.
  std::sort(ended.begin(), ended.end());
  std::vector<std::string> shown{kA.str(), kB.str()};
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(ended, shown);
  EXPECT_TRUE(engine->presence()->end_all().empty());
  EXPECT_FALSE(engine->presence()->test_ticking());
}

TEST_F(PresenceEngineTest, SignedOutNothingIsNotedOrSent) {
  tokens->save(std::nullopt);
  auto entered = rt.enter();
  // Signed out there is no note at all, unlike a repeated note, which exists with an empty report.
  EXPECT_EQ(note_presence(engine, kSpace, kA, S::viewing), std::nullopt);
  note_activity(engine, kSpace, kA, S::viewing);
  EXPECT_FALSE(engine->presence()->test_ticking());
  end_session_presence(engine);
  EXPECT_TRUE(engine->presence()->end_all().empty());
  EXPECT_EQ(time.manual->sleepers(), 0u);  // no ticker, no request waiting
  EXPECT_TRUE(presence_requests().empty());
}

TEST_F(PresenceEngineTest, SignOutWithNothingShownOrWithoutARuntimeSendsNothing) {
  end_session_presence(engine);  // nothing shown
  // Shown, but no runtime current when signing out: dropped unreported.
  ASSERT_TRUE(note_presence(engine, kSpace, kA, S::viewing)->report);
  // The generation goes up by one even though no ending is sent, so a note taken before sign-out
  // no longer carries the current generation.
  const auto before = engine->presence()->generation();
  end_session_presence(engine);
  EXPECT_EQ(engine->presence()->generation(), before + 1);
  EXPECT_TRUE(engine->presence()->end_all().empty());
  EXPECT_TRUE(presence_requests().empty());
}

// ---- Teammates ----------------------------------------------------------------

const std::int64_t kNowSecs = static_cast<std::int64_t>(kWallStart / 1000);

// expires_in counts seconds from the fixed start of the test clock, not from its present time: a
// record made with 10 runs out exactly when the clock has been advanced by 10 s.
model::Presence record(const std::string& user, const std::string& device, S state,
                       std::int64_t expires_in, const id::NodeId& node = kA,
                       const std::string& name = "Ben") {
  return model::Presence{kSpace,
                         node,
                         id::UserId::from_stored(user),
                         name,
                         device,
                         state,
                         DateTime::from_unix(kNowSecs + expires_in)};
}

// Hands records straight to on_presence, without the service routes. The tests watch two things
// that move together: calls to the host and the revision that presence_anchor returns.
class TeammatesTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);

  std::size_t host_calls() const { return delegate->events().size(); }
  std::uint64_t anchor() { return ok(presence_anchor(engine)); }
};

TEST_F(TeammatesTest, OwnRecordsAreIgnoredWhenSignedInAndStoredWhenSignedOut) {
  EXPECT_EQ(anchor(), 0u);
  tokens->save(signed_in());
  // Own records are told by user, not by device: this one comes from another device of the same
  // account and is still ignored.
  on_presence(engine, record(sample::kUser, "dev_other", S::editing, 60));
  EXPECT_TRUE(ok(test_node_presence(engine, kA)).empty());
  EXPECT_EQ(host_calls(), 0u);
  EXPECT_EQ(anchor(), 0u);

  // With no account to compare against, the very same record is now stored, raises the revision
  // and reaches the host.
  tokens->save(std::nullopt);
  on_presence(engine, record(sample::kUser, "dev_other", S::editing, 60));
  ASSERT_EQ(ok(test_node_presence(engine, kA)).size(), 1u);
  EXPECT_EQ(delegate->events(),
            (std::vector<RecordingDelegate::Event>{
                {.kind = EventKind::presence_changed, .space = kSpace, .node = kA}}));
  EXPECT_EQ(anchor(), 1u);
}

TEST_F(TeammatesTest, OnlyChangesOfWhatAFileShowsRaiseARevisionAndCallTheHost) {
  // "none" for a row that does not exist changes nothing.
  on_presence(engine, record(kTeammate, "dev_1", S::none, 60));
  EXPECT_EQ(host_calls(), 0u);
  EXPECT_EQ(anchor(), 0u);

  on_presence(engine, record(kTeammate, "dev_1", S::viewing, 60));
  EXPECT_EQ(host_calls(), 1u);
  EXPECT_EQ(anchor(), 1u);
  // The same state and name again only moves the expiry.
  on_presence(engine, record(kTeammate, "dev_1", S::viewing, 90));
  EXPECT_EQ(host_calls(), 1u);
  EXPECT_EQ(anchor(), 1u);
  // The later expiry is stored, 90 rather than 60, even though neither the host nor the revision
  // heard of it.
  EXPECT_EQ(ok(test_node_presence(engine, kA))[0].expires_at, kNowSecs + 90);

  // A second device of the same teammate editing: editing shows, one call.
  on_presence(engine, record(kTeammate, "dev_2", S::editing, 60));
  EXPECT_EQ(host_calls(), 2u);
  EXPECT_EQ(anchor(), 2u);
  auto rows = ok(test_node_presence(engine, kA));
  // Two device rows are stored, but a file shows one row per teammate, and editing outranks
  // viewing.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, S::editing);
  EXPECT_EQ(rows[0].user_name, "Ben");
  EXPECT_EQ(ok(space_presence(engine, kSpace)), rows);

  // That device leaves: viewing again.
  on_presence(engine, record(kTeammate, "dev_2", S::none, 60));
  EXPECT_EQ(host_calls(), 3u);
  EXPECT_EQ(ok(test_node_presence(engine, kA))[0].state, S::viewing);
  for (const auto& e : delegate->events()) {
    EXPECT_EQ(e.kind, EventKind::presence_changed);
    EXPECT_EQ(e.node, kA);
  }
}

TEST_F(TeammatesTest, ExpiredRowsGoWithOneCallPerFile) {
  on_presence(engine, record(kTeammate, "dev_1", S::viewing, 10));
  on_presence(engine, record(kTeammate, "dev_2", S::editing, 10));
  on_presence(engine, record(kTeammate, "dev_1", S::viewing, 30, kB));
  // Three calls by now: kA viewing, kA turning to editing, and kB viewing.
  const std::size_t before = host_calls();
  const std::uint64_t rev = anchor();

  // A row whose expiry is now neither counts nor stays.
  time.advance(10s);
  // Reads leave out expired rows on their own, before expire_presence has run; kB's record, good
  // for 30 s, still shows.
  EXPECT_TRUE(ok(test_node_presence(engine, kA)).empty());
  EXPECT_EQ(ok(space_presence(engine, kSpace)).size(), 1u);
  expire_presence(engine);
  auto events = delegate->events();
  // Two device rows of kA expired together, yet they make one call and one revision, because the
  // file's display changed once.
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().node, kA);
  EXPECT_EQ(anchor(), rev + 1);
  expire_presence(engine);  // nothing left to expire there
  EXPECT_EQ(host_calls(), before + 1);
}

// on_presence and expire_presence return nothing, so a database failure cannot reach their caller,
// and the host must not hear of a change that was not stored. The three reads return the error
// instead.
TEST_F(TeammatesTest, APoisonedDatabaseTellsTheReadsAndIsLoggedByTheWrites) {
  poison(engine->db());
  on_presence(engine, record(kTeammate, "dev_1", S::viewing, 60));
  expire_presence(engine);
  EXPECT_EQ(host_calls(), 0u);
  EXPECT_EQ(error_text(test_node_presence(engine, kA)), "local database: poisoned");
  EXPECT_EQ(error_text(space_presence(engine, kSpace)), "local database: poisoned");
  EXPECT_EQ(error_text(presence_anchor(engine)), "local database: poisoned");
}

}  // namespace
}  // namespace ostravane_sync::testing
