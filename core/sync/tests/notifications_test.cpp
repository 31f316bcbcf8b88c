// Superseded saves reach the host exactly once: over both roads (a frame
// of the realtime socket, the notification list), repeated, across engines
// on one database and across processes; the payload's strict reading; and
// what a failing database changes.

#include "ostravane_apiclient/notifications.hpp"

#include <fstream>

#include "engine_support.hpp"
#include "ostravane_apiclient/ws.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_sync::testing {
namespace {

using nlohmann::json;
using ostravane_apiclient::StoredTokens;
using ostravane_testing::ApiRoutes;
using ostravane_testing::TeamRoutes;
using EventKind = RecordingDelegate::Event::Kind;

// Feeds superseded-version notices to SyncEngine::on_notification and counts what a recording
// delegate hears. A notice is built as service JSON and parsed by the real reader, while
// expected_info holds the same values in typed form for comparison. The shared state is the set of
// delivered ids in the database under the data directory: a second engine or a forked process on
// that directory must respect it. The plain fixture calls the engine directly, and the derived one
// sends notices through the service double's socket and list. Warnings are checked by reading the
// process's log file back.
const std::string kNewVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0V02";
const std::string kBen = "usr_01HZY3J5W6KQ9X8M2N4P7R0T01";

// The n-th notification id.
std::string note_id(int n) {
  // Adding 10000 pads with zeros: 7 gives "10007", whose last four digits are "0007". Ids stay
  // distinct for n from 0 to 9999; 10000 would give "0000" again.
  std::string digits = std::to_string(10000 + n);
  return "ntf_01HZY3J5W6KQ9X8M2N4P7R" + digits.substr(digits.size() - 4);
}

json by_ben() {
  return {{"id", kBen}, {"email", "ben@example.test"}, {"display_name", "Ben"}, {"kind", "human"}};
}

json payload() {
  return {
      {"space_id", sample::kSpace},          {"node_id", sample::kNode},      {"name", "Cut.mov"},
      {"your_version_id", sample::kVersion}, {"new_version_id", kNewVersion}, {"by", by_ben()}};
}

// Has to be kept in step with payload() and by_ben(). The default kind also serves the cases where
// the sender leaves the kind out and it is read as human.
model::SupersedeInfo expected_info(model::UserKind kind = model::UserKind::human) {
  return model::SupersedeInfo{
      id::SpaceId::from_stored(sample::kSpace),
      id::NodeId::from_stored(sample::kNode),
      "Cut.mov",
      id::VersionId::from_stored(sample::kVersion),
      id::VersionId::from_stored(kNewVersion),
      model::User{id::UserId::from_stored(kBen), "ben@example.test", "Ben", kind}};
}

// Only the envelope is parsed here; the body stays raw JSON, so even a malformed one reaches the
// engine. A broken envelope throws, so it cannot be mistaken for a notice the engine refused.
model::Notification notice(int n, json body = payload(), std::string kind = "version.superseded",
                           bool read = false) {
  auto value = TeamRoutes::notification_record(note_id(n), kind, std::move(body), read);
  auto parsed = ostravane_types::json::read_value<model::Notification>(value);
  if (!parsed) throw std::runtime_error("bad notification: " + parsed.error().to_string());
  return std::move(*parsed);
}

std::vector<model::SupersedeInfo> delivered(const RecordingDelegate& delegate) {
  std::vector<model::SupersedeInfo> out;
  for (const auto& e : delegate.events()) {
    // The superseded value is read only for this event kind; other events are passed over.
    if (e.kind == EventKind::content_superseded) out.push_back(*e.superseded);
  }
  return out;
}

// The process's log at debug level; its lines so far.
std::vector<std::string> log_lines() {
  // Both statics are set up on the first call, so logging starts once per process and warnings
  // from before that call are not in the file. The file keeps growing across tests: compare counts
  // before and after, or read from the end.
  static TempDir logs{"ostravane-notices-log"};
  static const std::string path =
      ostravane_log::start_logging(logs.path().string(), "notices", "debug");
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t lines_with(std::string_view text) {
  std::size_t n = 0;
  // Each matching line adds one, however often the text occurs in it.
  for (const auto& line : log_lines()) n += line.find(text) != std::string::npos;
  return n;
}

class NoticesTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
};

TEST_F(NoticesTest, EachNoticeReachesTheHostOnceHoweverOftenItComes) {
  for (int i = 0; i < 3; ++i) engine->on_notification(notice(1));
  EXPECT_EQ(delivered(*delegate), std::vector<model::SupersedeInfo>{expected_info()});

  // Another engine on the same database, as a restart or another process of
  // the same machine has: the record keeps it from delivering again.
  auto other_delegate = std::make_shared<RecordingDelegate>();
  // The same directory gives the same database; a delegate of its own shows which engine
  // delivered.
  auto other = ok(SyncEngine::make(EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
                                   api(), other_delegate));
  other->on_notification(notice(1));
  EXPECT_TRUE(delivered(*other_delegate).empty());
  // A notice the first engine never saw is the other's to deliver.
  other->on_notification(notice(2));
  // The order is now reversed: the first engine is already running when the other records notice
  // 2, so it cannot rely on what it knew at its start.
  engine->on_notification(notice(2));
  EXPECT_EQ(delivered(*other_delegate).size(), 1u);
  EXPECT_EQ(delivered(*delegate).size(), 1u);
}

TEST_F(NoticesTest, ReadNoticesAndOtherKindsAreNeitherRecordedNorDelivered) {
  // Kind and payload would be delivered, so only the read flag holds this one back.
  engine->on_notification(notice(1, payload(), "version.superseded", true));
  for (const char* kind : {"comment.created", "space.invited", "share.saved", "later.kind"}) {
    // The payload is a valid superseded one, so the kind alone decides.
    engine->on_notification(notice(2, payload(), kind));
  }
  EXPECT_TRUE(delegate->events().empty());
  // Not recorded: the ids are still new to the database.
  for (int n : {1, 2}) {
    // The call answers true only for an id not yet recorded, and records it in doing so, so it can
    // probe each id just once.
    EXPECT_TRUE(ok(engine->db().with(
        [&](LocalDb& db) { return db.account().mark_notification_delivered(note_id(n), 1); })));
  }
}

TEST_F(NoticesTest, ThePayloadIsReadStrictly) {
  // The helpers take their JSON by value, so each case changes its own copy.
  auto without = [](json j, const std::string& key) {
    j.erase(key);
    return j;
  };
  auto set = [](json j, const std::string& key, json value) {
    j[key] = std::move(value);
    return j;
  };
  auto with_by = [](json by) {
    json j = payload();
    j["by"] = std::move(by);
    return j;
  };
  json extra = payload();
  extra["colour"] = "red";
  extra["by"]["avatar"] = "https://example.test/a.png";
  json user_as_space = payload();
  // A well-formed id of the wrong sort: the usr_ prefix must not pass as a space.
  user_as_space["space_id"] = kBen;
  json ben_array = json::array({kBen, "ben@example.test", "Ben"});
  // The array form goes by position, in the field order of SupersedeInfo. The inner array stops
  // before the kind, which then defaults to human.
  json as_array = json::array(
      {sample::kSpace, sample::kNode, "Cut.mov", sample::kVersion, kNewVersion, ben_array});

  struct Case {
    const char* what;
    json body;
    // When empty, the case expects no delivery and exactly one warning.
    std::optional<model::SupersedeInfo> info;  // none: bad
  };
  const std::vector<Case> cases = {
      {"as the service sends it", payload(), expected_info()},
      {"extra keys", extra, expected_info()},
      {"the array forms", as_array, expected_info()},
      {"by without kind", with_by(without(by_ben(), "kind")), expected_info()},
      {"an agent", with_by(set(by_ben(), "kind", "agent")), expected_info(model::UserKind::agent)},
      {"another kind word", with_by(set(by_ben(), "kind", "plugin")), std::nullopt},
      {"kind null", with_by(set(by_ben(), "kind", nullptr)), std::nullopt},
      {"kind a number", with_by(set(by_ben(), "kind", 2)), std::nullopt},
      {"no by", without(payload(), "by"), std::nullopt},
      {"by without email", with_by(without(by_ben(), "email")), std::nullopt},
      {"no new version", without(payload(), "new_version_id"), std::nullopt},
      {"a user id for the space", user_as_space, std::nullopt},
      {"a name that is no text", set(payload(), "name", 7), std::nullopt},
      {"by in a string", with_by("Ben"), std::nullopt},
      {"a short array", json::array({sample::kSpace, sample::kNode}), std::nullopt},
      {"null", nullptr, std::nullopt},
      {"a string", "superseded", std::nullopt},
      {"a number", 42, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh id, or the engine would drop it as a repeat before reading its
    // payload.
    ++n;
    // Delegate and log both accumulate over the cases, so each case is judged by the difference.
    const std::size_t before = delivered(*delegate).size();
    const std::size_t warned = lines_with("bad version.superseded payload");
    engine->on_notification(notice(n, c.body));
    auto now = delivered(*delegate);
    if (c.info) {
      // Has to stop the test on failure, since back() on an empty vector is undefined.
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), *c.info);
    } else {
      EXPECT_EQ(now.size(), before);
      EXPECT_EQ(lines_with("bad version.superseded payload"), warned + 1);
    }
  }
  // Recorded all the same: a bad notice handed over again, to a new engine
  // too, is not tried again.
  auto other_delegate = std::make_shared<RecordingDelegate>();
  auto other = ok(SyncEngine::make(EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
                                   api(), other_delegate));
  // Notices count from 1 and cases from 0, so notice 1 carries cases[0], with the same id and body
  // as before.
  for (int i = 1; i <= n; ++i) other->on_notification(notice(i, cases[i - 1].body));
  EXPECT_TRUE(other_delegate->events().empty());
}

TEST_F(NoticesTest, AFailingDatabaseStillDeliversOncePerEngineAndWarns) {
  log_lines();  // the log is set up before the warnings come
  poison(engine->db());
  engine->on_notification(notice(1));
  // With the database failing, only the engine's own memory can hold back this repeat.
  engine->on_notification(notice(1));
  EXPECT_EQ(delivered(*delegate).size(), 1u);
  // Recording fails for this one too, and its payload is bad, so it leaves two warnings and no
  // delivery.
  engine->on_notification(notice(2, nullptr));
  EXPECT_EQ(delivered(*delegate).size(), 1u);

  std::vector<std::string> warnings;
  for (const auto& line : log_lines()) {
    if (line.find("recording delivered notification failed") != std::string::npos ||
        line.find("bad version.superseded payload") != std::string::npos) {
      warnings.push_back(line);
    }
  }
  ASSERT_GE(warnings.size(), 3u);
  // Counted from the end because the log may hold lines of earlier tests. The run ends with notice
  // 2's failed recording and its bad payload; the line before those is a failed recording of
  // notice 1.
  const auto& recorded = warnings[warnings.size() - 3];
  EXPECT_NE(recorded.find(" WARN ostravane_sync::engine: recording delivered notification failed"),
            std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find("error=\"local database: poisoned\""), std::string::npos) << recorded;
  const auto& bad = warnings.back();
  EXPECT_NE(bad.find(" WARN ostravane_sync::engine: bad version.superseded payload"),
            std::string::npos)
      << bad;
  EXPECT_NE(bad.find("error="), std::string::npos) << bad;

  // Nothing was recorded, so an engine of the next run delivers it again.
  auto next_delegate = std::make_shared<RecordingDelegate>();
  auto next = ok(SyncEngine::make(EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
                                  api(), next_delegate));
  next->on_notification(notice(1));
  EXPECT_EQ(delivered(*next_delegate).size(), 1u);
}

// Both roads against the service double: a frame the realtime socket
// reads, and the first page of unread notifications that the catch-up
// after each connection lists, last listed first.
class NoticeRoadsTest : public NoticesTest {
 protected:
  ApiRoutes routes{service};
  // Built on the routes above, so it has to be declared after them.
  TeamRoutes team{service, routes};

  // The session uses the double's own tokens, so the requests of both roads come from a signed-in
  // user.
  NoticeRoadsTest() {
    tokens->save(StoredTokens{ApiRoutes::kAccessToken, ApiRoutes::kRefreshToken, 4'000'000'000,
                              model::User{id::UserId::from_stored(sample::kUser),
                                          "ana@example.test", "Ana Novak", model::UserKind::human},
                              id::DeviceId::from_stored(sample::kDevice)});
  }

  // Reads events until a notification and hands it to the engine; false
  // when the socket ends first.
  bool frame_road(ostravane_apiclient::WsHandle& ws) {
    for (;;) {
      auto event = rt.block_on(ws.recv());
      // An error and an orderly end both stop the wait. Other events are skipped, and the wait has
      // no time limit of its own.
      if (!event || !*event) return false;
      if (auto* n = std::get_if<ostravane_apiclient::WsEvent::Notification>(&(*event)->event)) {
        engine->on_notification(n->notification);
        return true;
      }
    }
  }
  // Asks for unread notices without a cursor, which gives the first page only; a next cursor is
  // not followed.
  void list_road() {
    auto page = ok(rt.block_on(ostravane_apiclient::notifications(api(), true, std::nullopt)));
    for (auto it = page.items.rbegin(); it != page.items.rend(); ++it) engine->on_notification(*it);
  }
};

TEST_F(NoticeRoadsTest, WhicheverRoadComesFirstTheHostHearsOnce) {
  auto ws = ostravane_apiclient::connect_ws(api(), {id::SpaceId::from_stored(sample::kSpace)});
  // The socket must be open so that the push below has a connection to travel on.
  ASSERT_TRUE(service.wait_for_ws_open(1));

  // Notice 1 by the socket first, then listed; notice 2 listed first, then
  // by the socket; both again on both roads.
  auto first = TeamRoutes::notification_record(note_id(1), "version.superseded", payload());
  auto second = TeamRoutes::notification_record(note_id(2), "version.superseded", payload());
  // Stays unread in the list throughout, so each list_road hands it over and its kind must keep it
  // silent.
  team.add_notification(TeamRoutes::notification_record(note_id(3), "comment.created", payload()));
  // Pushed but not yet listed, so the first delivery can only have come by the socket.
  team.push_notification(first);
  ASSERT_TRUE(frame_road(ws));
  EXPECT_EQ(delivered(*delegate).size(), 1u);
  team.add_notification(first);
  team.add_notification(second);
  // Already read, so the unread list leaves it out.
  team.add_notification(
      TeamRoutes::notification_record(note_id(4), "version.superseded", payload(), true));
  list_road();
  // Notice 1 came by the socket and notice 2 by the list; the listed copy of notice 1 adds
  // nothing.
  EXPECT_EQ(delivered(*delegate).size(), 2u);
  team.push_notification(second);
  ASSERT_TRUE(frame_road(ws));
  team.push_notification(first);
  ASSERT_TRUE(frame_road(ws));
  list_road();
  EXPECT_EQ(delivered(*delegate).size(), 2u);
}

TEST_F(NoticeRoadsTest, TheListPagesTheUnreadNoticesWithItsCursor) {
  // Of 102 notices, number 2 is read, which leaves 101 unread: 1 and 3 to 101 fill the first page
  // of 100, and 102 is alone on the second.
  for (int n = 1; n <= 102; ++n) {
    team.add_notification(
        TeamRoutes::notification_record(note_id(n), "version.superseded", payload(), n == 2));
  }
  auto first = ok(rt.block_on(ostravane_apiclient::notifications(api(), true, std::nullopt)));
  ASSERT_EQ(first.items.size(), 100u);
  EXPECT_EQ(first.items.front().id.str(), note_id(1));
  EXPECT_EQ(first.items[1].id.str(), note_id(3));  // the read one is left out
  ASSERT_TRUE(first.next_cursor.has_value());
  auto second = ok(rt.block_on(ostravane_apiclient::notifications(api(), true, first.next_cursor)));
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].id.str(), note_id(102));
  EXPECT_FALSE(second.next_cursor.has_value());
  // With the unread filter off, the read notice is back in second place.
  auto all = ok(rt.block_on(ostravane_apiclient::notifications(api(), false, std::nullopt)));
  EXPECT_EQ(all.items[1].id.str(), note_id(2));

  // The catch-up hands the first page over, last listed first.
  list_road();
  auto got = delivered(*delegate);
  // Notice 102 is not among them, as it lies behind the cursor.
  EXPECT_EQ(got.size(), 100u);
}

TEST(NoticeProcesses, AForkedProcessThatDeliveredKeepsThisOneFromDoingSo) {
  TempDir tmp{"ostravane-notices-procs"};
  const fs::path dir = tmp / "data";
  // They fix the order across the two processes: the child delivers after go, and this process
  // goes on after done.
  Signal go, done;
  // Forked before this test starts any thread; it delivers notice 1.
  ostravane_testing::Child child([&] {
    go.receive();
    TestClocks time;
    Runtime rt{RuntimeOptions{.worker_threads = 1, .clock = time.manual}};
    auto delegate = std::make_shared<RecordingDelegate>();
    auto engine = SyncEngine::make(
        EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
        ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:9",
                                       std::make_shared<ostravane_apiclient::MemoryTokenStore>()),
        delegate);
    if (!engine) return 2;
    (*engine)->on_notification(notice(1));
    // The exit status tells failures apart: 2 when the engine could not be made, 3 when the host
    // did not hear exactly one notice.
    const int status = delivered(*delegate).size() == 1 ? 0 : 3;
    done.send();
    return status;
  });
  ASSERT_TRUE(child.started());

  TestClocks time;
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = time.manual}};
  auto delegate = std::make_shared<RecordingDelegate>();
  auto engine = ok(SyncEngine::make(
      EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
      ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:9",
                                     std::make_shared<ostravane_apiclient::MemoryTokenStore>()),
      delegate));
  // Sent only once this engine is open, so it cannot have loaded the child's record at start and
  // has to find it when the notice comes.
  go.send();
  done.receive();
  ASSERT_EQ(child.wait(), 0);
  engine->on_notification(notice(1));
  // Still delivered, which shows that the silence on notice 1 comes from the record and not from
  // an engine that delivers nothing.
  engine->on_notification(notice(2));
  ASSERT_EQ(delivered(*delegate).size(), 1u);
}

}  // namespace
}  // namespace ostravane_sync::testing
