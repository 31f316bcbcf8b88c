// The update checker against the service double's release feed (loopback
// http), its downloads into a temporary Downloads folder, and the banner's
// and the settings row's models over it.

#include "ostravane_app/updater.hpp"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/update_banner_model.hpp"
#include "ostravane_app/update_settings_row_model.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/release_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_testing::BodyPart;
using ostravane_testing::ReleaseRoutes;
using ostravane_testing::Reply;
namespace fs = std::filesystem;

// Runs an Updater against a local service double and looks at what it offers, logs, saves and
// hands to the workspace, then tests the two view models over a recording checker. In the fixture,
// `make` builds the Updater from injected services, `offer` scripts a release and checks for it,
// and `finish` pumps the event loop until a download started by `update()` has ended; the download
// tests go through them in that order. The clock, the log, the server address and the state
// history belong to the fixture and carry over when a test makes another Updater.
constexpr const char* kAbcDigest =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Reads the bytes unchanged. A file that cannot be opened reads as an empty string, so a missing
// download shows up as a content mismatch and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names are sorted because directory iteration has no defined order. Subfolders are listed
// like files, and a folder that does not exist throws, so callers that cannot count on it test
// fs::exists first.
std::vector<std::string> folder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Holds everything an Updater is built from. The service double, scheduler, workspace and
// Downloads folder last for the whole test, while `updater_` is replaced at each `make`, so a test
// that loops over cases has to clear recordings and files itself where they matter.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
  }
  void TearDown() override {
    // The updater goes first, while the executor it was given, the double and the other members
    // its callbacks use are still there.
    updater_.reset();
    main_.reset();
  }

  // `version` unset: the bundle's.
  Updater& make(std::optional<std::string> server = std::nullopt,
                std::optional<std::string> version = "1.2.3") {
    UpdaterServices s;
    server_ = server.value_or(double_.base_url());
    // Read through `this` at the time of the call, so a test can point a living Updater at another
    // address by assigning `server_`.
    s.server_url = [this] { return server_; };
    s.scheduler = scheduler_;
    s.main = main_;
    s.workspace = workspace_;
    s.downloads = [this] { return downloads_.path() / "Downloads"; };
    // Moves on by one at each reading, so two checks that both record their time can never record
    // the same one. The first reading gives 1001.
    s.now_ms = [this] { return ++clock_; };
    // Left unset when `version` is empty, which makes the Updater fall back to the bundle's
    // version.
    if (version) s.version = [version] { return *version; };
    s.log = [this](const std::string& line) { logs_.push_back(line); };
    updater_ = std::make_unique<Updater>(std::move(s));
    // Copies the state at each notice, which lets tests assert on the whole sequence and not just
    // the last state. Notices from checks land here too, so a test that counts download states
    // clears `states_` after the offer. The subscription follows this Updater; the next `make`
    // replaces the token.
    token_ = updater_->changes().subscribe([this] { states_.push_back(updater_->state()); });
    return *updater_;
  }

  // Returns once the check has ended, so its results can be read on the next line. A test that
  // needs a check left hanging spawns it instead.
  void check() { testing::run_on_main(*main_, updater_->check()); }

  // Offers `url` (with `digest` when given) through a check.
  void offer(const std::string& url, std::optional<std::string> digest,
             std::string version = "2.0") {
    // Without a digest the key is left out altogether, which is a different answer from an empty
    // string; the digest tests use both.
    json body = {{"version", version}, {"url", url}, {"update", true}, {"required", false}};
    if (digest) body["sha256"] = *digest;
    routes_.script({ReleaseRoutes::release(body)});
    check();
    // A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(updater_->available().has_value());
  }

  // Runs the event loop until the download ended; its final state.
  UpdateState finish() {
    // Relies on `update()` switching to downloading before it returns. If no download was started,
    // the condition holds at once and the state from before comes back.
    EXPECT_TRUE(ostravane_testing::pump_until(
        [&] { return updater_->state().kind != UpdateState::Case::downloading; }));
    return updater_->state();
  }

  fs::path downloads() const { return downloads_.path() / "Downloads"; }

  ostravane_testing::ServiceDouble double_;
  // Built from `double_`, so it has to be declared after it.
  ReleaseRoutes routes_{double_};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  ostravane_testing::TempDir downloads_;
  std::string server_;  // asked at each check
  std::int64_t clock_ = 1000;
  std::vector<std::string> logs_;
  std::vector<UpdateState> states_;
  std::unique_ptr<Updater> updater_;
  ChangeNotice::Token token_;
};

// Carries more than a plain release on purpose: a null digest and an unknown key, neither of which
// may make the Updater refuse the answer.
json release_body(std::string version = "2.0", bool update = true) {
  return {{"version", version}, {"url", "https://x.test/Ostravane.dmg"},
          {"sha256", nullptr},  {"notes", "Faster uploads"},
          {"update", update},   {"required", false},
          {"extra", {1, 2}}};
}

// ---- The check ------------------------------------------------------------------

TEST_F(UpdaterTest, TheFeedsAddressAndWhatTheRequestCarries) {
  EXPECT_EQ(Updater::feed_url("https://x.test/", "1.2.3")->toEncoded().toStdString(),
            "https://x.test/v1/releases/macos?current=1.2.3");
  EXPECT_EQ(Updater::feed_url("//https://x.test//", "1+2")->toEncoded().toStdString(),
            "https://x.test/v1/releases/macos?current=1%2B2");
  EXPECT_FALSE(Updater::feed_url("///", "1.2.3").has_value());
  EXPECT_EQ(Updater::user_agent("1.2.3"), "Ostravane-macOS/1.2.3");

  // No version in the bundle: "0.0.0" in the query and the User-Agent.
  make(double_.base_url() + "/", std::nullopt);
  check();
  const auto seen = routes_.checks();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "current=" + current_version());
  EXPECT_EQ(seen[0].user_agent, "Ostravane-macOS/" + current_version());
  EXPECT_FALSE(seen[0].authorised);
  EXPECT_EQ(updater_->current_version(), current_version());
}

TEST_F(UpdaterTest, EachAnswerOfTheFeed) {
  struct Case {
    const char* what;
    Reply reply;
    bool offered_before;
    std::optional<std::string> offered_after;  // the version on offer after
    bool logged;
  };
  Reply oversize = ReleaseRoutes::release(release_body("3.0"));
  // The padding goes in just before the closing brace, so the body is still valid JSON and its
  // size is the one reason to refuse it. kFeedLimit characters plus the rest of the body is over
  // the limit.
  oversize.body.insert(oversize.body.size() - 1,
                       ",\"pad\":\"" + std::string(Updater::kFeedLimit, 'x') + "\"");
  // An answer either replaces the offer, clears it or leaves it. A 404 and a false "update" clear
  // it, a 500 leaves it silently, and a body that cannot be taken as a release leaves it and
  // writes one log line.
  const std::vector<Case> cases = {
      {"a release", ReleaseRoutes::release(release_body("3.0")), false, "3.0", false},
      {"a 404 after an offer clears it", Reply::error(404, "not_found", "none"), true, std::nullopt,
       false},
      {"a 500 keeps the offer", Reply::error(500, "internal", "oops"), true, "2.0", false},
      {"no \"update\": logged, the offer kept",
       Reply::json(200, {{"version", "3.0"}, {"url", "https://x.test/a.dmg"}, {"required", true}}),
       true, "2.0", true},
      {"\"update\" false clears it whatever \"required\" says",
       ReleaseRoutes::release({{"version", "3.0"},
                               {"url", "https://x.test/a.dmg"},
                               {"update", false},
                               {"required", true}}),
       true, std::nullopt, false},
      {"a body that is no JSON", Reply::text(200, "<html>"), true, "2.0", true},
      {"a url that is no URL",
       ReleaseRoutes::release(
           {{"version", "3.0"}, {"url", "no url"}, {"update", true}, {"required", false}}),
       true, "2.0", true},
      {"a body over 64 KiB", oversize, true, "2.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    // A new Updater for each row, so the offer of the row before cannot pass for this row's
    // result.
    make();
    if (c.offered_before) {
      routes_.script({ReleaseRoutes::release(release_body("2.0"))});
      check();
      ASSERT_EQ(updater_->available()->version, "2.0");
    }
    const auto before = updater_->last_checked();
    routes_.script({c.reply});
    check();
    EXPECT_EQ(updater_->available() ? std::optional(updater_->available()->version) : std::nullopt,
              c.offered_after);
    // The time of the last check moves for every answer in the table, refused ones and errors
    // included. It is compared with the time of the earlier check, or with no time at all in the
    // row without one.
    EXPECT_NE(updater_->last_checked(), before);
    ASSERT_EQ(logs_.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(logs_[0].starts_with("Ostravane update check: ")) << logs_[0];
    }
  }
  // What a release carries.
  make();
  routes_.script({ReleaseRoutes::release({{"version", "2.1"},
                                          {"url", "https://x.test/a.zip"},
                                          {"sha256", "AB"},
                                          {"notes", "Notes"},
                                          {"update", true},
                                          {"required", true}})});
  check();
  // Compares the release as a whole. The digest is kept as it was sent: "AB" is no full digest,
  // yet decoding takes it, and it is first put to use at the download.
  EXPECT_EQ(updater_->available(),
            (UpdateRelease{"2.1", "https://x.test/a.zip", "AB", "Notes", true, true}));
}

TEST_F(UpdaterTest, NoConnectionIsLoggedOnceAndChangesNothing) {
  make();
  routes_.script({ReleaseRoutes::release(release_body("2.0"))});
  check();
  const auto checked = updater_->last_checked();
  ASSERT_TRUE(checked.has_value());
  // The service is gone: nothing listens on its port any more.
  {
    // A second double is started and ended just for its address, where a connection then finds no
    // listener. The first double stays up, and the Updater picks up the new address at its next
    // check.
    ostravane_testing::ServiceDouble gone;
    server_ = gone.base_url();
  }
  check();
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_TRUE(logs_[0].starts_with("Ostravane update check: "));
  // Unlike an error status, a check that got no answer leaves the time of the last check alone.
  EXPECT_EQ(updater_->last_checked(), checked);
  EXPECT_EQ(updater_->available()->version, "2.0");
}

TEST_F(UpdaterTest, ChecksAreNotSerialised) {
  make();
  Reply held = ReleaseRoutes::release(release_body("2.0"));
  held.gate = "feed";
  routes_.script({held, ReleaseRoutes::release(release_body("2.5"))});
  bool first_done = false;
  spawn_main(*main_, [](Updater& u, bool& done) -> boost::asio::awaitable<void> {
    co_await u.check();
    done = true;
  }(*updater_, first_done));
  // The first request has to reach the service before the second is sent. Replies are scripted in
  // order, and otherwise the second check could be given the gated one.
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return routes_.checks().size() == 1; }));
  // The second goes out and is answered while the first waits.
  check();
  EXPECT_EQ(updater_->available()->version, "2.5");
  EXPECT_FALSE(first_done);
  double_.open_gate("feed");
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return first_done; }));
  // The answer that arrives last wins, not the check that started last: 2.5 was on offer until the
  // gate opened, and the held 2.0 then replaces it.
  EXPECT_EQ(updater_->available()->version, "2.0");
  EXPECT_EQ(routes_.checks().size(), 2u);
}

TEST_F(UpdaterTest, StartChecksAtOnceAndKeepsOneSixHourTimer) {
  make();
  // Each call checks at once, which makes two requests, but the second call must not leave a
  // second timer behind: one sleep is pending afterwards.
  updater_->start();
  updater_->start();
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return routes_.checks().size() == 2; }));
  EXPECT_EQ(scheduler_->pending(), 1u);
  // One second short of the interval nothing new may go out; the last second brings the third
  // request. A further full interval brings the fourth, which shows that the timer is armed again
  // after it fires.
  scheduler_->advance(Updater::kCheckInterval - std::chrono::seconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(routes_.checks().size(), 2u);
  scheduler_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return routes_.checks().size() == 3; }));
  scheduler_->advance(Updater::kCheckInterval);
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return routes_.checks().size() == 4; }));
  EXPECT_EQ(scheduler_->pending(), 1u);
}

// An answer that would steer the file out of the Downloads folder, to a
// type that runs, or past the checks is refused like an undecodable one.
TEST_F(UpdaterTest, AnswersThatWouldSteerTheFileAreRefused) {
  const std::string loopback = double_.base_url() + "/a.deb";
  struct Case {
    std::string version, url;
    bool taken;
  };
  // The version ends up in the file name, so path separators, a leading dot, an empty text and
  // more than 64 characters are refused. Plain http is taken for the loopback double but not for
  // another host. A url without an extension passes, because the file is then saved as .dmg.
  const std::vector<Case> cases = {
      {"../../x", "https://x.test/a.dmg", false},
      {"", "https://x.test/a.dmg", false},
      {".hidden", "https://x.test/a.dmg", false},
      {std::string(65, '1'), "https://x.test/a.dmg", false},
      {"2.0", "http://example.test/a.zip", false},
      {"2.0", "file:///a.zip", false},
      {"2.0", "https://x.test/a.sh", false},
      {"2.0", "https://x.test/a", true},
      {"2.0+b-1_rc", loopback, true},
      {std::string(64, '1'), "https://x.test/a.pkg", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.url);
    const auto decoded = Updater::decode(
        json{{"version", c.version}, {"url", c.url}, {"update", true}, {"required", false}}.dump());
    EXPECT_EQ(decoded.has_value(), c.taken);
  }
  // Over the feed: logged, and the offer stays what it was.
  make();
  routes_.script({ReleaseRoutes::release(release_body("2.0"))});
  check();
  routes_.script({ReleaseRoutes::release({{"version", "../../x"},
                                          {"url", "https://x.test/a.dmg"},
                                          {"update", true},
                                          {"required", false}})});
  check();
  EXPECT_EQ(updater_->available()->version, "2.0");
  EXPECT_EQ(logs_.size(), 1u);
}

// ---- The download ---------------------------------------------------------------

TEST_F(UpdaterTest, DownloadsAreCheckedAgainstTheirDigest) {
  struct Case {
    const char* what;
    std::optional<std::string> digest;
    bool opened, selected;
    std::optional<std::string> failure;
  };
  // The digest decides what happens to the file. A match, in either letter case, opens it; a
  // missing or empty digest just selects it in its folder; a mismatch deletes it and fails. Spaces
  // are not trimmed, so a right digest with spaces around it counts as wrong.
  const std::vector<Case> cases = {
      {"the published digest, in upper case", kAbcDigest, true, false, std::nullopt},
      {"a wrong digest", std::string(64, 'a'), false, false, Updater::kMismatch},
      {"a digest with spaces around it", std::string(" ") + kAbcDigest + " ", false, false,
       Updater::kMismatch},
      {"an empty digest", "", false, true, std::nullopt},
      {"no digest", std::nullopt, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder and the recording workspace outlive `make`, so what the previous row left there
    // has to go first.
    fs::remove_all(downloads());
    workspace_->opened.clear();
    workspace_->selected.clear();
    make();
    routes_.set_file("a.dmg", ReleaseRoutes::file("abc"));
    offer(routes_.file_url("a.dmg"), c.digest);
    updater_->update();
    const UpdateState end = finish();
    const fs::path saved = downloads() / "Ostravane-2.0.dmg";
    if (c.failure) {
      EXPECT_EQ(end, UpdateState::failed(*c.failure));
      EXPECT_TRUE(folder(downloads()).empty());  // no file left, not even the temporary one
    } else {
      EXPECT_EQ(end, UpdateState::idle());
      EXPECT_EQ(folder(downloads()), std::vector<std::string>{"Ostravane-2.0.dmg"});
      EXPECT_EQ(read_file(saved), "abc");
    }
    ASSERT_EQ(workspace_->opened.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(workspace_->opened[0], QUrl::fromLocalFile(QString::fromStdString(saved)));
    }
    ASSERT_EQ(workspace_->selected.size(), c.selected ? 1u : 0u);
    if (c.selected) {
      EXPECT_EQ(workspace_->selected[0], std::vector<fs::path>{saved});
    }
    // The release stays offered either way.
    EXPECT_TRUE(updater_->available().has_value());
  }
}

TEST_F(UpdaterTest, TheFileNameAndWhatStandsInItsPlace) {
  make();
  routes_.set_file("a.zip", ReleaseRoutes::file("abc"));
  routes_.set_file("a", ReleaseRoutes::file("abc"));
  // An earlier file of that name is replaced.
  fs::create_directories(downloads());
  std::ofstream(downloads() / "Ostravane-2.0.zip") << "old";
  offer(routes_.file_url("a.zip"), kAbcDigest);
  updater_->update();
  EXPECT_EQ(finish(), UpdateState::idle());
  EXPECT_EQ(read_file(downloads() / "Ostravane-2.0.zip"), "abc");

  // No extension: ".dmg".
  offer(routes_.file_url("a"), kAbcDigest);
  updater_->update();
  EXPECT_EQ(finish(), UpdateState::idle());
  EXPECT_EQ(read_file(downloads() / "Ostravane-2.0.dmg"), "abc");

  // A folder of that name fails the download and stays, with what it holds.
  fs::remove(downloads() / "Ostravane-2.0.dmg");
  fs::create_directories(downloads() / "Ostravane-2.0.dmg");
  std::ofstream(downloads() / "Ostravane-2.0.dmg" / "kept") << "kept";
  // No new offer is needed, because the release is still on offer after the last download. Its url
  // has no extension, so the target is again Ostravane-2.0.dmg, now a folder.
  updater_->update();
  EXPECT_EQ(finish().kind, UpdateState::Case::failed);
  EXPECT_EQ(read_file(downloads() / "Ostravane-2.0.dmg" / "kept"), "kept");
  // The exact listing also shows that the failed download left no temporary file next to the two
  // entries.
  EXPECT_EQ(folder(downloads()),
            (std::vector<std::string>{"Ostravane-2.0.dmg", "Ostravane-2.0.zip"}));
}

TEST_F(UpdaterTest, ABadAnswerFailsTheDownloadAndLeavesNothing) {
  const std::string bytes(300 * 1024, 'b');
  Reply cut = ReleaseRoutes::file(bytes);
  cut.drop = Reply::Drop::AfterParts;
  // One less than the number of parts, so the connection ends before the whole announced length
  // has been sent.
  cut.drop_after = cut.parts.size() - 1;
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> message;  // the exact text, when fixed
  };
  const std::vector<Case> cases = {
      {"a 403", Reply::error(403, "forbidden", "no"),
       "The server answered the download with status 403."},
      {"a body cut short of its length", cut, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(downloads());
    make();
    routes_.set_file("a.dmg", c.reply);
    offer(routes_.file_url("a.dmg"), std::nullopt);
    updater_->update();
    const UpdateState end = finish();
    ASSERT_EQ(end.kind, UpdateState::Case::failed);
    if (c.message) {
      EXPECT_EQ(end.message, *c.message);
    }
    EXPECT_FALSE(end.message.empty());
    // Whether a failed download has created the folder is left open. The existence test has to
    // come first, since listing a missing folder throws.
    EXPECT_TRUE(!fs::exists(downloads()) || folder(downloads()).empty());
    EXPECT_TRUE(workspace_->opened.empty());
  }
}

TEST_F(UpdaterTest, ProgressWithAndWithoutAnAnnouncedLength) {
  const std::string bytes = "abcdef";
  // Announced: each part behind its gate, so each fraction is seen.
  Reply gated = ReleaseRoutes::file(bytes, 2);
  // Six bytes in parts of two make three parts. The first has no gate, so the download stops at
  // 2/6, then at 4/6 once "two" is open, and runs to its end once "three" is.
  gated.parts[1].gate = "two";
  gated.parts[2].gate = "three";
  // Chunked, no length: 0 until the end.
  Reply chunked = gated;
  chunked.chunked = true;
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a length" : "chunked");
    fs::remove_all(downloads());
    make();
    routes_.set_file("a.dmg", announced ? gated : chunked);
    offer(routes_.file_url("a.dmg"), std::nullopt);
    // Drops the notices of the check that made the offer, so that the first entry is the
    // download's own.
    states_.clear();
    updater_->update();
    updater_->update();  // a second one while it runs does nothing
    // One state after two calls: the first call reports downloading at 0 before it returns, and
    // the second adds no notice and does not start over.
    ASSERT_EQ(states_.size(), 1u);
    EXPECT_EQ(states_[0], UpdateState::downloading(0));
    if (announced) {
      EXPECT_TRUE(ostravane_testing::pump_until(
          [&] { return updater_->state() == UpdateState::downloading(2.0 / 6); }));
    } else {
      ASSERT_TRUE(double_.wait_for_request(double_.requests().size()).has_value());
    }
    double_.open_gate("two");
    if (announced) {
      EXPECT_TRUE(ostravane_testing::pump_until(
          [&] { return updater_->state() == UpdateState::downloading(4.0 / 6); }));
    }
    double_.open_gate("three");
    EXPECT_EQ(finish(), UpdateState::idle());
    std::vector<double> fractions;
    for (const auto& s : states_) {
      if (s.kind == UpdateState::Case::downloading) fractions.push_back(s.fraction);
    }
    if (announced) {
      // Each step is reported once, and the full 1 comes before the state goes back to idle. The
      // doubles can be compared exactly because the expected values are the same quotients.
      EXPECT_EQ(fractions, (std::vector<double>{0, 2.0 / 6, 4.0 / 6, 1}));
    } else {
      EXPECT_EQ(fractions, std::vector<double>{0});
    }
    EXPECT_EQ(read_file(downloads() / "Ostravane-2.0.dmg"), bytes);
  }
}

TEST_F(UpdaterTest, AfterAFailureUpdateStartsOverFromZero) {
  make();
  routes_.set_file("a.dmg", Reply::error(403, "forbidden", "no"));
  offer(routes_.file_url("a.dmg"), std::nullopt);
  updater_->update();
  EXPECT_EQ(finish().kind, UpdateState::Case::failed);
  // The file behind the same url is exchanged and `update()` is called again without another
  // check, so the retry works from the release still on offer.
  routes_.set_file("a.dmg", ReleaseRoutes::file("abc"));
  states_.clear();
  updater_->update();
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(states_[0], UpdateState::downloading(0));
  EXPECT_EQ(finish(), UpdateState::idle());
}

TEST_F(UpdaterTest, GoingAwayDuringADownloadLeavesNoTemporaryFile) {
  make();
  Reply held = ReleaseRoutes::file("abcdef", 3);
  // Two parts of three bytes, the second behind a gate that this test does not open, so the
  // download stays at 3/6.
  held.parts[1].gate = "never";
  routes_.set_file("a.dmg", held);
  offer(routes_.file_url("a.dmg"), std::nullopt);
  updater_->update();
  // Waits until a file is on disk and half of the bytes are counted, so the Updater is destroyed
  // in the middle of a download and not before it began to write.
  ASSERT_TRUE(ostravane_testing::pump_until([&] {
    return fs::exists(downloads()) && !folder(downloads()).empty() &&
           updater_->state() == UpdateState::downloading(0.5);
  }));
  updater_.reset();
  // Gives work still queued on the event loop a turn, after which the folder has to be empty.
  QCoreApplication::processEvents();
  EXPECT_TRUE(folder(downloads()).empty());
}

// ---- The banner and the settings row -------------------------------------------

TEST(UpdateViewsTest, WhatTheBannerAndTheRowShow) {
  ostravane_testing::qt_application();
  struct Case {
    const char* what;
    std::optional<UpdateRelease> release;
    UpdateState state;
    std::optional<std::int64_t> checked;
    // The banner:
    bool shown;
    QString title, symbol, failure;
    bool downloading;
    // The row:
    QString button;
    bool newest;
  };
  // The rows differ from this release in one respect at a time. `required` changes the banner's
  // title and symbol but not the row's button, and "newest" needs both a finished check and
  // nothing on offer.
  const UpdateRelease offered{"2.1", "https://x.test/a.dmg", std::nullopt, "Faster", true, false};
  UpdateRelease required = offered;
  required.required = true;
  const std::vector<Case> cases = {
      {"nothing offered, never checked",
       std::nullopt,
       {},
       std::nullopt,
       false,
       "",
       "",
       "",
       false,
       "Check for Updates",
       false},
      {"nothing offered after a check",
       std::nullopt,
       {},
       5,
       false,
       "",
       "",
       "",
       false,
       "Check for Updates",
       true},
      {"offered",
       offered,
       {},
       5,
       true,
       "Ostravane 2.1 is available",
       "arrow.down.circle",
       "",
       false,
       "Update to 2.1",
       false},
      {"required",
       required,
       {},
       5,
       true,
       "Ostravane 2.1 is required",
       "exclamationmark.arrow.circlepath",
       "",
       false,
       "Update to 2.1",
       false},
      {"downloading", offered, UpdateState::downloading(0.4), 5, true, "Ostravane 2.1 is available",
       "arrow.down.circle", "", true, "Update to 2.1", false},
      {"failed", offered, UpdateState::failed(Updater::kMismatch), 5, true,
       "Ostravane 2.1 is available", "arrow.down.circle", Updater::kMismatch, false,
       "Update to 2.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUpdateChecker updater;
    // Both models are built before the checker is given its values, so the row also shows that
    // they follow later changes and do not keep what they saw at the start.
    UpdateBannerModel banner(updater);
    UpdateSettingsRowModel row(updater);
    updater.offer(c.release);
    updater.set_state(c.state);
    updater.set_last_checked(c.checked);
    EXPECT_EQ(banner.shown(), c.shown);
    EXPECT_EQ(banner.title(), c.title);
    EXPECT_EQ(banner.symbol(), c.symbol);
    EXPECT_EQ(banner.failure(), c.failure);
    EXPECT_EQ(banner.downloading(), c.downloading);
    if (c.downloading) {
      EXPECT_DOUBLE_EQ(banner.fraction(), 0.4);
    }
    EXPECT_EQ(row.button_title(), c.button);
    // Holds for the downloading row as well: a running download does not disable the button, a
    // running check does.
    EXPECT_TRUE(row.button_enabled());
    EXPECT_EQ(row.newest_shown(), c.newest);
    EXPECT_EQ(row.version_text(), QString::fromStdString("Version " + current_version()));
  }
}

TEST(UpdateViewsTest, TheRowChecksOnceAtATimeAndUpdatesWhenOffered) {
  ostravane_testing::qt_application();
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  // The row is not handed an executor, so the test installs one and puts the earlier one back at
  // the end. The inner block destroys the row and the checker before that happens.
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    RecordingUpdateChecker updater;
    UpdateSettingsRowModel row(updater);
    EXPECT_FALSE(row.checking());
    row.press();
    // "Checking…" and disabled until the check returns; never "newest" meanwhile.
    EXPECT_TRUE(row.checking());
    EXPECT_EQ(row.button_title(), "Checking…");
    EXPECT_FALSE(row.button_enabled());
    // A check time arrives while the row's own check is still running. With nothing on offer this
    // would be enough for "newest", so the running check has to hold it back.
    updater.set_last_checked(7);
    EXPECT_FALSE(row.newest_shown());
    // Ignored while the first check runs: the count of checks is still 1 after the row is done.
    row.press();
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return !row.checking(); }));
    EXPECT_EQ(updater.checks, 1);
    EXPECT_TRUE(row.newest_shown());
    // Another row starts with its own `checking` off.
    UpdateSettingsRowModel other(updater);
    EXPECT_FALSE(other.checking());

    updater.offer(UpdateRelease{"2.1", "https://x.test/a.dmg", std::nullopt, "", true, false});
    // With a release on offer the same button starts the update, so `updates` goes to 1 and
    // `checks` stays where it was.
    row.press();
    EXPECT_EQ(updater.updates, 1);
    EXPECT_EQ(updater.checks, 1);
  }
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
