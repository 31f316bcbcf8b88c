// The file window's tabs end to end: OstravaneCore over the library,
// signed in against the service double on loopback; the test's thread is
// the main thread (the Qt event loop), the polls' clock the manual one.

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "../../model/tests/model_test_support.hpp"
#include "files_test_support.hpp"
#include "ostravane_app_files/actions_model.hpp"
#include "ostravane_app_files/ai_info_model.hpp"
#include "ostravane_app_files/comments_model.hpp"
#include "ostravane_app_files/offline_model.hpp"
#include "ostravane_app_files/share_models.hpp"
#include "ostravane_app_files/versions_model.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/random_bytes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_app {
namespace {

using nlohmann::json;
using ostravane_testing::ApiRoutes;
using ostravane_testing::LoggedRequest;

// The session as the core stores it, signed in with the double's tokens.
std::string stored_session() {
  return json{{"access_token", ApiRoutes::kAccessToken},
              {"refresh_token", ApiRoutes::kRefreshToken},
              {"access_expires_at", 4'000'000'000LL},
              {"user", ApiRoutes::user()},
              {"device_id", "dev_01HZY3J5W6KQ9X8M2N4P7R0S06"}}
      .dump();
}

// Runs the real core against the service double, both in this process. A test first builds the
// service's state through the route objects, then calls pull() to bring it into the core, and only
// then makes the model under test.
class FilesEndToEnd : public FilesTest {
 protected:
  FilesEndToEnd() {
    // Installed before the core is made and put back after it is released, so the core never works
    // with another table.
    previous_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    // The core's files lie under the test's own root; data_dir() names the same folder and must
    // change with this path.
    auto made = ostravane_bindings::OstravaneCore::make(
        service_.base_url(), (xdg_.root() / "core").string(),
        std::make_shared<ostravane_bindings::fake::Tokens>(stored_session()),
        std::make_shared<ostravane_testing::QuietDelegate>());
    EXPECT_TRUE(made.has_value());
    // If the core couldn't be made, library_ stays null and pull() reports it.
    if (made) library_ = std::move(*made);
    // The space's own domain, for its signals.
    std::promise<void> added;
    // The completion may come later, so the constructor waits on a promise before going on.
    ostravane_platform::ProviderManager::add(
        {ostravane_kit::DomainManager::domain_identifier(space_), "Film"},
        [&](auto) { added.set_value(); });
    added.get_future().wait();
    // Clears what adding the domain has left in the record, so the tests count only what comes
    // after.
    host_->clear_record();
  }
  ~FilesEndToEnd() override {
    // The tasks still holding the core end before it and its entries go.
    pump_until([&] { return !library_ || library_.use_count() == 1; });
    library_.reset();
    ostravane_bindings::use_entries(previous_);
  }

  // Gives the core, the manual clock and the pasteboard. Tests that need file panels or the moment
  // parser fill those in on the returned copy.
  FileTabServices library_services() { return {library_, scheduler_, pasteboard_}; }
  // Brings the double's nodes into the core. What a test adds to the service must be there before
  // this call for the core to know it.
  void pull() {
    ASSERT_NE(library_, nullptr);
    auto pulled = testing::run_on_main(*main_, library_->pull(space_));
    ASSERT_TRUE(pulled.has_value());
  }
  // Keeps overwriting the match, so the latest request wins: after a comment and then a reply,
  // "/comments" finds the reply. Null when nothing fits.
  std::optional<LoggedRequest> last(const std::string& method, const std::string& tail) {
    std::optional<LoggedRequest> found;
    for (const auto& r : service_.requests()) {
      if (r.method == method && r.path.ends_with(tail)) found = r;
    }
    return found;
  }
  // A file whose head version is `bytes`, stored on the gateway as one chunk;
  // gives the node id, and the chunk's hash through `hash`.
  std::string stored_file(const std::string& parent, const std::string& name,
                          const std::string& bytes, std::string* hash = nullptr,
                          const std::optional<std::string>& mime = std::nullopt) {
    // The order follows the references: the chunk is stored first, the manifest names the chunk,
    // the version names the manifest, and the node's head is set to the version last.
    const std::string node = model_.create(space_, parent, name, "file", {}, mime);
    const std::string chunk = gateway_.store(bytes);
    if (hash) *hash = chunk;
    // The first four characters of the node id are its prefix; the rest is reused, so a test can
    // work out the version id from the node id alone.
    const std::string version = "ver_" + node.substr(4);
    gateway_.add_version(space_, version, gateway_.manifest_of({chunk}));
    model_.set_head(space_, node, version, bytes.size());
    return node;
  }
  std::filesystem::path data_dir() const { return xdg_.root() / "core"; }
  // The pin of a node as the core's database holds it, read through a
  // connection of the test's own.
  bool pinned(const std::string& node) const {
    // A database that can't be opened, a query that fails and a missing row all read as not
    // pinned. Checks that expect true therefore prove more than those that expect false.
    sqlite3* db = nullptr;
    bool on = false;
    // Opened for reading only, so the check can't change the state that the core is using.
    if (sqlite3_open_v2((data_dir() / "state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT pinned FROM local_state WHERE node_id = ?", -1, &st,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, node.c_str(), -1, SQLITE_TRANSIENT);
        on = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != 0;
      }
      sqlite3_finalize(st);
    }
    // Closed even after a failed open, which may still have given a handle; a null one is ignored.
    sqlite3_close(db);
    return on;
  }
  // A chunk the core's cache holds on disk, with the bytes it was given.
  bool cached(const std::string& hash, const std::string& bytes) const {
    // The first two characters of the hash name the subfolder, so "ab12" would lie in
    // "chunks/ab/ab12".
    const auto path = data_dir() / "cache" / "chunks" / hash.substr(0, 2) / hash;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    return std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
  }
  // The model must report work as soon as run() returns; otherwise the wait below could end before
  // anything had started. Returns when the work is over, whatever its result.
  void wait_run(OfflineModel& m, bool on) {
    m.run(on);
    ASSERT_TRUE(m.working());
    ASSERT_TRUE(pump_until([&] { return !m.working(); }));
  }
  template <class Model>
  void wait_change(Model& m, const std::function<void()>& act) {
    // Listening starts before the action, so a change announced within the call isn't missed. One
    // change is enough; tests that need more count for themselves.
    QSignalSpy changed(&m, &Model::changed);
    act();
    ASSERT_TRUE(pump_until([&] { return changed.count() > 0; }));
  }

  // The members are built in this order and depend on it: the routes take the service, the models
  // take the routes, and the space and its root come from model_. library_ comes after them, so it
  // would also be destroyed before them.
  ostravane_testing::ServiceDouble service_;
  ApiRoutes routes_{service_};
  ostravane_testing::SpaceModel model_{service_, routes_};
  ostravane_testing::AccountRoutes account_{service_, routes_, model_};
  ostravane_testing::WorkRoutes work_{service_, routes_, model_};
  ostravane_testing::Gateway gateway_{service_, routes_};
  ostravane_testing::MediaRoutes media_{service_, routes_, gateway_};
  std::string space_ = model_.add_space("Film");
  std::string root_ = model_.root(space_);
  std::shared_ptr<ostravane_bindings::OstravaneCore> library_;
  const ostravane_bindings::EntryTable* previous_ = nullptr;
};

// Checks which actions a video is offered, the status shown after each poll, and that the finished
// run signals the space.
TEST_F(FilesEndToEnd, AVideosActionsRunToTheirEndAndSignalTheSpaceOnce) {
  const std::string video =
      model_.create(space_, root_, "take.mp4", "file", {}, std::string("video/mp4"));
  pull();
  const auto action = [](const std::string& name, json accepts) {
    return json{{"name", name},       {"version", "1"},          {"title", "T " + name},
                {"accepts", accepts}, {"writes", json::array()}, {"available", true}};
  };
  // "transcribe" accepts videos and "checksum", with an empty list, accepts everything; "waveform"
  // wants audio and is left out. That gives the two actions expected below.
  work_.set_actions(
      json::array({action("transcribe", json::array({"video/"})), action("checksum", json::array()),
                   action("waveform", json::array({"audio/"}))}));
  // One state for each poll: still queued, then 0.4 of the way, which shows as "Running, 40%",
  // then done.
  work_.script_runs("transcribe", json::array({{{"state", "queued"}},
                                               {{"state", "running"}, {"progress", 0.4}},
                                               {{"state", "done"}}}));
  ActionsModel m(library_services(), space_, video);
  wait_change(m, [&] { m.appear(); });
  ASSERT_EQ(m.actions().size(), 2u) << m.error().toStdString();
  EXPECT_EQ(m.actions()[0].name, "transcribe");
  EXPECT_EQ(m.actions()[1].name, "checksum");

  wait_change(m, [&] { m.run("transcribe"); });
  // Starts with the status right after the run was made. Three polls add one each, which makes the
  // four texts compared below, the first two alike.
  std::vector<std::string> statuses{m.rows()[0].status};
  while (m.runs().contains("transcribe") && !m.runs().at("transcribe").finished) {
    // Ends a run that never finishes: the list starts with one status and each poll adds one, so
    // the test fails after nine polls instead of looping on.
    ASSERT_LT(statuses.size(), 10u);
    // The next poll must be waiting on the clock before the clock moves; advancing earlier would
    // pass by with nothing to fire.
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
    wait_change(m, [&] { scheduler_->advance(1s); });
    statuses.push_back(m.rows()[0].status);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Waiting to start", "Waiting to start",
                                                "Running, 40%", "Done"}));
  EXPECT_TRUE(pump_until([&] { return signals_of(space_) == 1; }));
  const auto posted = last("POST", "/runs");
  ASSERT_TRUE(posted);
  const auto body = json::parse(posted->body);
  EXPECT_EQ(body["action"], "transcribe");
  // The run was asked for this node, not for the space or its root.
  EXPECT_EQ(body["node_id"], video);
}

TEST_F(FilesEndToEnd, AFailedPollOfTheServiceShowsItsErrorAndTheRunGoesOn) {
  const std::string video =
      model_.create(space_, root_, "take.mp4", "file", {}, std::string("video/mp4"));
  pull();
  work_.set_actions(json::array({{{"name", "transcribe"},
                                  {"version", "1"},
                                  {"title", "Transcribe"},
                                  {"accepts", json::array()},
                                  {"writes", json::array()},
                                  {"available", true}}}));
  work_.script_runs("transcribe", json::array({{{"state", "done"}}}));
  ActionsModel m(library_services(), space_, video);
  wait_change(m, [&] { m.appear(); });
  wait_change(m, [&] { m.run("transcribe"); });
  // Makes the next poll fail, while the run itself has been accepted already.
  work_.fail_next_run_get();
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
  wait_change(m, [&] { scheduler_->advance(1s); });
  EXPECT_FALSE(m.error().isEmpty());
  EXPECT_FALSE(m.runs().at("transcribe").finished);
  // Another poll is waiting although the last one failed, which is what keeps the run alive; this
  // poll finds the scripted "done".
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
  wait_change(m, [&] { scheduler_->advance(1s); });
  EXPECT_EQ(m.runs().at("transcribe").state, "done");
  EXPECT_TRUE(pump_until([&] { return signals_of(space_) == 1; }));
}

TEST_F(FilesEndToEnd, TheHeadVersionsSidecarsShowAsCardsButTheCoreOne) {
  const std::string file = model_.create(space_, root_, "render.png");
  const std::string version = account_.add_version(space_, file);
  // Two sidecars on the same version: the generation one should become a card, and the one named
  // "core" should stay hidden.
  account_.set_sidecars(version, json::array({
                                     {{"namespace", "ai.generation"},
                                      {"doc", {{"tool", "Frame Studio"}, {"seed", 7}}},
                                      {"schema_version", 1},
                                      {"updated_at", "2024-03-05T14:07:09Z"}},
                                     {{"namespace", "core"},
                                      {"doc", {{"hash", "abc"}}},
                                      {"schema_version", 1},
                                      {"updated_at", "2024-03-05T14:07:09Z"}},
                                 }));
  pull();
  AIInfoModel m(library_services(), space_, file);
  QSignalSpy changed(&m, &AIInfoModel::changed);
  m.appear();
  // Waits for the second change, so the checks don't look at the state of the first one.
  ASSERT_TRUE(pump_until([&] { return changed.count() >= 2; }));
  EXPECT_EQ(m.error(), "");
  ASSERT_EQ(m.visible().size(), 1u);
  EXPECT_EQ(m.visible()[0].namespace_, "ai.generation");
  EXPECT_FALSE(m.show_empty());
  EXPECT_EQ(m.version_label(), "Current version, v1");
}

// Follows one link through its life: made in the form, copied to the pasteboard, listed in the
// panel and deleted on the service.
TEST_F(FilesEndToEnd, AReviewLinkWithAPasswordOnAFolderIsListedThenRevoked) {
  const std::string folder = model_.create(space_, root_, "Cuts", "dir");
  pull();
  SharePanelModel panel(library_services(), space_, folder, "Cuts", true);
  wait_change(panel, [&] { panel.appear(); });
  EXPECT_TRUE(panel.show_empty());

  auto& form = *panel.form();
  form.set_review(true);
  form.set_password("open sesame");
  wait_change(panel, [&] { form.create(); });  // the link, then the reload
  EXPECT_EQ(form.error(), "");
  ASSERT_TRUE(form.has_link());
  // Creating the link also puts it on the pasteboard, so the two texts must be the same.
  EXPECT_EQ(pasteboard_->text(), std::optional(form.url().toStdString()));
  const auto posted = last("POST", "/shares");
  ASSERT_TRUE(posted);
  // The core leaves the flags that are off out of the body.
  const auto body = json::parse(posted->body);
  // value() falls back to its second argument when the key is missing, so a missing flag reads as
  // off and a missing text as empty instead of throwing.
  EXPECT_EQ(body.value("node_id", ""), folder);
  EXPECT_EQ(body.value("mode", ""), "view");
  EXPECT_EQ(body.value("can_comment", false), true);
  EXPECT_EQ(body.value("no_download", false), false);
  EXPECT_EQ(body.value("require_login", false), false);
  EXPECT_EQ(body.value("password", ""), "open sesame");

  ASSERT_EQ(panel.rows().size(), 1u);
  EXPECT_EQ(panel.rows()[0].kind, "Review (view and comment)");
  EXPECT_TRUE(panel.rows()[0].created.ends_with(" · password"));
  // The id is read from the panel's own list, as the view would do it, and must then turn up in
  // the path of the DELETE request.
  const std::string id = panel.shares()[0].id;
  wait_change(panel, [&] { panel.revoke(QString::fromStdString(id)); });
  EXPECT_TRUE(last("DELETE", "/shares/" + id).has_value());
  EXPECT_TRUE(panel.show_empty());
  EXPECT_EQ(panel.error(), "");
}

// Walks through three actions on one model, in an order that matters: the restore adds a version,
// and the naming is then checked across all four.
TEST_F(FilesEndToEnd, RestoringNamingAndComparingVersionsReachTheService) {
  const std::string file = model_.create(space_, root_, "Cut.mov");
  // Only the first version starts with a name, so the name has somewhere to move from.
  const std::string v1 = account_.add_version(space_, file, {{"label", "Client cut"}});
  const std::string v2 = account_.add_version(space_, file);
  const std::string v3 = account_.add_version(space_, file);
  pull();
  VersionsModel m(library_services(), space_, file, "Cut.mov");
  wait_change(m, [&] { m.appear(); });
  ASSERT_EQ(m.versions().size(), 3u) << m.error().toStdString();

  // Restoring v1 makes a fourth version and signals the space.
  m.restore(QString::fromStdString(v1));
  // The model stays busy until its reload is done, so the fourth version is already in the list
  // when this returns.
  ASSERT_TRUE(pump_until([&] { return !m.busy(); }));
  EXPECT_EQ(m.error(), "");
  EXPECT_EQ(m.versions().size(), 4u);
  EXPECT_TRUE(pump_until([&] { return signals_of(space_) == 1; }));

  // The name moves from v1 to v2.
  wait_change(m, [&] { m.label(v2, "Client cut"); });
  // Each version is checked, the restored one included: the name belongs to v2 alone and no other
  // version may keep it.
  for (const auto& v : m.versions()) {
    SCOPED_TRACE(v.id);
    EXPECT_EQ(v.label, v.id == v2 ? std::optional<std::string>("Client cut") : std::nullopt);
  }

  // The comparison's path names the two in order.
  wait_change(m, [&] { m.compare(v1, v3); });
  EXPECT_TRUE(m.comparing());
  EXPECT_TRUE(last("GET", "/versions/" + v1 + "/compare/" + v3).has_value());
}

// Goes from the menu's save to the bytes on disk: the core fetches the older version, and the copy
// replaces a file that is already there.
TEST_F(FilesEndToEnd, SaveACopyOfAnOlderVersionWritesItsBytesOverAnExistingFile) {
  const std::string v1_bytes = ostravane_testing::random_bytes(70'000, 21);
  const std::string v2_bytes = ostravane_testing::random_bytes(50'000, 22);
  const std::string file = model_.create(space_, root_, "Cut.mov");
  // A version needs both halves under one id: the entry in the file's history, with its size, and
  // the content on the gateway, without which the core couldn't fetch it.
  const auto stored_version = [&](const std::string& bytes) {
    const std::string id = account_.add_version(space_, file, {{"size", bytes.size()}});
    gateway_.add_version(space_, id, gateway_.manifest_of({gateway_.store(bytes)}));
    return id;
  };
  const std::string v1 = stored_version(v1_bytes);
  // Makes v1 an older version, so a copy of the current one would have the wrong bytes: 50,000
  // instead of 70,000.
  stored_version(v2_bytes);
  pull();

  ostravane_testing::TempDir out{"ostravane-copy"};
  const auto target = out.path() / "Cut v1.mov";
  // The stream is a temporary and closes at the end of this statement, so the old content is on
  // disk before the copy starts.
  std::ofstream(target) << "the person's file";
  auto panels = std::make_shared<ostravane_platform::ScriptedFilePanels>();
  // The panel answers with this path at once, without a dialog. It is an existing file, as when a
  // person agrees to replace one.
  panels->save_choices.push_back(target);
  FileTabServices services = library_services();
  services.file_panels = panels;
  VersionsModel m(services, space_, file, "Cut.mov");
  wait_change(m, [&] { m.appear(); });
  ASSERT_EQ(m.versions().size(), 2u) << m.error().toStdString();

  m.saveCopy(QString::fromStdString(v1));
  ASSERT_EQ(panels->asked_save.size(), 1u);
  // The suggestion is built from the model's name "Cut.mov" and the version's number, 1.
  EXPECT_EQ(panels->asked_save[0].name, "Cut v1.mov");
  // Busy already when saveCopy() returns, since the count goes up before the task starts; the wait
  // below can't end too early.
  ASSERT_TRUE(m.busy());
  ASSERT_TRUE(pump_until([&] { return !m.busy(); }));
  EXPECT_EQ(m.error(), "");
  std::ifstream in(target, std::ios::binary);
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print 70,000 bytes of noise.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == v1_bytes);
  // The copy replaced the file in place: nothing else in its folder.
  std::vector<std::string> names;
  // Also shows that the temporary ".part" file is gone.
  for (const auto& e : std::filesystem::directory_iterator(out.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Cut v1.mov"});
}

// Sends a comment with a moment, then a reply, then resolves the thread, and checks each request's
// body.
TEST_F(FilesEndToEnd, AMomentAReplyAndAResolveReachTheServiceAsTheyShould) {
  const std::string kThread = "cmt_01HZY3J5W60000000000000042";
  const std::string video =
      model_.create(space_, root_, "take.mp4", "file", {}, std::string("video/mp4"));
  work_.add_thread(video, ostravane_testing::WorkRoutes::comment(kThread, space_, video, "First"));
  pull();
  FileTabServices services = library_services();
  // The moment parser is a service of its own, and the set from library_services() has none filled
  // in; this passes the text to the library's.
  services.parse_timecode = [](std::string_view text) {
    return ostravane_bindings::parseTimecode(text);
  };
  CommentsModel m(services, space_, video);
  wait_change(m, [&] { m.appear(); });
  ASSERT_EQ(m.comments().size(), 1u) << m.error().toStdString();

  m.set_draft("the horizon tilts");
  m.set_at("1:30.5");
  {
    // The fields cleared, then the reload.
    QSignalSpy sent(&m, &CommentsModel::changed);
    m.send();
    ASSERT_TRUE(pump_until([&] { return sent.count() >= 2; }));
  }
  auto posted = last("POST", "/comments");
  ASSERT_TRUE(posted);
  auto body = json::parse(posted->body);
  EXPECT_EQ(body.value("body", ""), "the horizon tilts");
  // "1:30.5" is 60 + 30.5 = 90.5 seconds, sent as 90,500 ms.
  EXPECT_EQ(body.value("at_ms", 0), 90500);

  m.reply(QString::fromStdString(kThread));
  m.set_draft("agreed");
  {
    // The fields cleared, then the reload.
    QSignalSpy sent(&m, &CommentsModel::changed);
    m.send();
    ASSERT_TRUE(pump_until([&] { return sent.count() >= 2; }));
  }
  // last() now finds the reply, since it is the later of the two POST requests.
  body = json::parse(last("POST", "/comments")->body);
  EXPECT_EQ(body.value("parent_id", ""), kThread);
  // The key must be missing altogether: a reply has no moment of its own, not a moment of zero.
  EXPECT_FALSE(body.contains("at_ms"));

  QSignalSpy reloaded(&m, &CommentsModel::changed);
  m.resolve(QString::fromStdString(kThread), true);
  ASSERT_TRUE(pump_until([&] { return reloaded.count() > 0; }));
  const auto patched = last("PATCH", "/comments/" + kThread);
  ASSERT_TRUE(patched);
  EXPECT_EQ(json::parse(patched->body).value("resolved", false), true);
  EXPECT_EQ(m.error(), "");
  // The tab shows open comments only, so the resolved thread leaves the list after the reload.
  EXPECT_TRUE(std::ranges::none_of(m.comments(), [&](const auto& c) { return c.id == kThread; }));
  QSignalSpy shown(&m, &CommentsModel::changed);
  m.appear();
  m.set_show_resolved(true);
  // Both calls above can start a load, so the number of changes says little. The wait is for the
  // thread itself to be back in the list.
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(m.comments(), [&](const auto& c) { return c.id == kThread; });
  }));
}

TEST_F(FilesEndToEnd, TheOfflineEstimateComesFromTheSizeRouteAtThePlanningSpeed) {
  const std::string folder = model_.create(space_, root_, "Shoot", "dir");
  pull();
  media_.set_size(folder, ostravane_testing::Reply::json(200, {{"files", 3},
                                                               {"folders", 1},
                                                               {"bytes", 25'000'001},
                                                               {"videos", 0},
                                                               {"proxy_files", 0},
                                                               {"proxy_bytes", 0},
                                                               {"largest", 20'000'000}}));
  OfflineModel m(library_services(), space_, folder, "Shoot", [] { return std::int64_t{1} << 40; });
  wait_change(m, [&] { m.appear(); });
  ASSERT_TRUE(m.has_estimate()) << m.error().toStdString();
  // Sizes are shown in decimal units: 25,000,001 bytes read as 25 MB, and the largest file's
  // 20,000,000 bytes as 20 MB.
  EXPECT_EQ(m.originals_title(), "Everything: 3 files, 25 MB");
  // Nothing measured: 100 Mbit/s, and 25,000,001 bytes take 3 s, rounded up.
  EXPECT_EQ(m.speed_line(), "Times assume 100 Mbit/s; nothing was downloaded lately to measure.");
  EXPECT_EQ(m.originals_detail(), "under a minute · largest file 20 MB");
  EXPECT_EQ(m.proxies_detail(), "No videos here.");
  // Opening the tab once asks for the size once.
  EXPECT_EQ(media_.size_calls(), 1u);
}

// Keeps a folder with a subfolder offline, checks pins and cached bytes, then stops and checks
// that only the pins are gone. A file outside the folder must stay untouched throughout.
TEST_F(FilesEndToEnd, KeepingAFolderMakesItsFilesLocalAndStoppingLetsThemGo) {
  const std::string folder = model_.create(space_, root_, "Shoot", "dir");
  const std::string inner = model_.create(space_, folder, "Day 2", "dir");
  const std::string outside_bytes = ostravane_testing::random_bytes(9'000, 4);
  const std::string outside = stored_file(root_, "elsewhere.txt", outside_bytes);
  std::vector<std::string> nodes, hashes, contents;
  // The three files have 20,000, 21,000 and 22,000 bytes, so the size reply below says 63,000 in
  // all and 22,000 for the largest. The third one goes into the subfolder, which shows that the
  // run goes below the first level.
  for (int i = 0; i < 3; ++i) {
    contents.push_back(ostravane_testing::random_bytes(20'000 + 1'000 * i, 1 + i));
    // The slot is added first so that its address can be passed on; stored_file writes the hash
    // before it returns, so a later growth of the vector does no harm.
    hashes.emplace_back();
    nodes.push_back(stored_file(i == 2 ? inner : folder, "take" + std::to_string(i) + ".txt",
                                contents.back(), &hashes.back()));
  }
  pull();
  media_.set_size(folder, ostravane_testing::Reply::json(200, {{"files", 3},
                                                               {"folders", 1},
                                                               {"bytes", 63'000},
                                                               {"videos", 0},
                                                               {"proxy_files", 0},
                                                               {"proxy_bytes", 0},
                                                               {"largest", 22'000}}));
  OfflineModel m(library_services(), space_, folder, "Shoot", [] { return std::int64_t{1} << 40; });
  wait_change(m, [&] { m.appear(); });
  ASSERT_TRUE(m.can_download()) << m.error().toStdString();
  EXPECT_EQ(m.download_title(), "Download Everything");

  wait_run(m, true);
  EXPECT_EQ(m.error(), "");
  EXPECT_EQ(m.result(), "3 files are on this Mac and stay there.");
  // The folders carry a pin of their own, besides the files in them.
  for (const auto& n : {folder, inner}) EXPECT_TRUE(pinned(n)) << n;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(pinned(nodes[i])) << i;
    EXPECT_TRUE(cached(hashes[i], contents[i])) << i;
  }
  EXPECT_FALSE(pinned(outside));
  EXPECT_TRUE(m.can_download());

  // Stopping clears the pins and fetches nothing; the bytes stay for the
  // cache to evict later.
  const auto gets = gateway_.count("GET");
  wait_run(m, false);
  EXPECT_EQ(m.error(), "");
  EXPECT_EQ(m.result(), "No longer kept offline. Files stay until the cache needs the room.");
  for (const auto& n : {folder, inner, nodes[0], nodes[1], nodes[2]}) EXPECT_FALSE(pinned(n)) << n;
  // The same number of GET requests as before the stop, so letting go has downloaded nothing.
  EXPECT_EQ(gateway_.count("GET"), gets);
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_TRUE(cached(hashes[i], contents[i])) << i;
}

// Two videos and a text file, with a proxy for only one of the videos: the result must count one
// kept and one missing, and leave the text file out of both.
TEST_F(FilesEndToEnd, KeepingOnlyProxiesCountsTheVideoThatHasNone) {
  const std::string folder = model_.create(space_, root_, "Cuts", "dir");
  const std::string with = stored_file(folder, "a.mp4", ostravane_testing::random_bytes(30'000, 7),
                                       nullptr, "video/mp4");
  stored_file(folder, "b.mp4", ostravane_testing::random_bytes(30'000, 8), nullptr, "video/mp4");
  stored_file(folder, "notes.txt", ostravane_testing::random_bytes(2'000, 9), nullptr,
              "text/plain");
  const std::string proxy = ostravane_testing::random_bytes(5'000, 10);
  // Built the way stored_file() builds it, so the proxy is attached to the head version of a.mp4.
  const std::string with_version = "ver_" + with.substr(4);
  gateway_.add_rendition(space_, with_version, "proxy",
                         gateway_.manifest_of({gateway_.store(proxy)}));
  pull();
  // Matches the files above: 30,000 + 30,000 + 2,000 = 62,000 bytes, two videos, one proxy of
  // 5,000 bytes.
  media_.set_size(folder, ostravane_testing::Reply::json(200, {{"files", 3},
                                                               {"folders", 0},
                                                               {"bytes", 62'000},
                                                               {"videos", 2},
                                                               {"proxy_files", 1},
                                                               {"proxy_bytes", 5'000},
                                                               {"largest", 30'000}}));
  OfflineModel m(library_services(), space_, folder, "Cuts", [] { return std::int64_t{1} << 40; });
  wait_change(m, [&] { m.appear(); });
  ASSERT_TRUE(m.proxies_enabled()) << m.error().toStdString();
  // Switches the download from the originals to the proxies, which the button's title then says.
  m.set_proxies(true);
  EXPECT_EQ(m.download_title(), "Download Proxies");

  wait_run(m, true);
  EXPECT_EQ(m.error(), "");
  EXPECT_EQ(m.result(), "1 video proxies are on this Mac. 1 videos have no proxy yet.");
  // The core keeps a proxy as a whole file named after the version, apart from the chunks that
  // cached() looks at.
  std::ifstream kept(data_dir() / "renditions" / (with_version + ".proxy"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), proxy);
  // Proxies only pin nothing.
  EXPECT_FALSE(pinned(folder));
  EXPECT_FALSE(pinned(with));
}

}  // namespace
}  // namespace ostravane_app
