// The preview program's controller over sessions made with FakeCore, the
// recording FileLocations, the manual scheduler and the recording player:
// which source each place of a file resolves to, the follow task and the
// swap to the finished proxy, the fade and the session made once.

#include "ostravane_preview/preview_controller.hpp"

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/file_locations_fakes.hpp"
#include "ostravane_platform/file_provider.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_preview {
namespace {

using namespace std::chrono_literals;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiPreview;
using ostravane_ffi::FfiPreviewStatus;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiUser;
using ostravane_platform::FileLocation;
using ostravane_platform::RecordingMediaPlayer;
using ostravane_testing::pump_until;
using StreamAnswer = CallResult<std::optional<FfiPreview>>;

// The identifier that a location carries for a mount's top folder. It is no node id, so the
// controller has to find the space's root node through the list of spaces.
const std::string kRoot = ostravane_platform::ItemIdentifier::root_container().text();

// The version is "v3" for both proxies and own content, matching head_ and the one version that
// rendition_file answers for.
FfiPreview stream(bool proxy, bool partial, std::string url = "https://media.test/v3/start") {
  FfiPreview s;
  s.url = std::move(url);
  s.proxy = proxy;
  s.partial = partial;
  s.version_id = "v3";
  return s;
}

// The kinds are the renditions the service lists as ready; "proxy" among them is what sends the
// follow task to ask for the stream again. Progress and time left keep their defaults unless a
// test sets them.
FfiPreviewStatus status(std::string state, bool working, std::vector<std::string> kinds = {}) {
  FfiPreviewStatus s;
  s.state = std::move(state);
  s.working = working;
  s.renditions = std::move(kinds);
  return s;
}

// The text carries a host and a query value so that the log test can look for both in what was
// printed.
CallError offline() { return FfiError(FfiError::Case::Network, "https://media.test/?t=secret"); }

class PreviewControllerTest : public ::testing::Test {
 protected:
  // The executor is installed before a controller or session exists, since their answers come back
  // through it. The thumb is a real PNG, while the proxy is plain text, which will do because the
  // recording player decodes nothing.
  PreviewControllerTest() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(QString::fromStdString(thumb_.string()), "PNG"));
    std::ofstream(proxy_) << "proxy";
    // The last field says whether the file's current content is already on this machine; false
    // sends the controller to the service.
    locations_->locations[file_] = FileLocation{"sp", "f1", false};
    locations_->locations[root_] = FileLocation{"sp", kRoot, false};
    // The script runs for each core made later, and its handlers read the fixture when they are
    // called, so a test can change an answer without making a new core.
    maker_.prepare([this](FakeCore& core) { script(core); });
  }
  // The order matters. The controller goes first, then an hour on the manual clock releases a
  // follow task still waiting between passes, while the main executor can still run what it posts.
  // Only then is the executor stopped and the previous one put back. The motion override is
  // process-wide, so it is cleared for the next test.
  ~PreviewControllerTest() override {
    controller_.reset();
    maker_.retire();
    scheduler_->advance(1h);
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
    ostravane_platform::set_reduce_motion_override(std::nullopt);
  }

  // Every new core answers from the fixture's state.
  void script(FakeCore& core) {
    // No user stands for a signed-out session.
    core.ops.current_user.handle([this]() -> std::optional<FfiUser> {
      if (!signed_in_) return std::nullopt;
      FfiUser u;
      u.id = "usr_1";
      return u;
    });
    // Two different answers leave the poster out: no node at all, or a node whose head version is
    // empty. The root's identifier is not "f1", so it finds no node here.
    core.ops.item.handle([this](const std::string& id) -> CallResult<std::optional<FfiNode>> {
      std::lock_guard lock(mu_);
      if (!node_ || id != "f1") return std::optional<FfiNode>();
      FfiNode n;
      n.id = id;
      n.head_version_id = head_;
      return n;
    });
    // The files exist on disk from the constructor on; the flags decide whether the core gives
    // their paths. An empty answer means the rendition is not kept, which is not an error.
    core.ops.rendition_file.handle(
        [this](const std::string&, const std::string& version,
               const std::string& kind) -> CallResult<std::optional<std::string>> {
          std::lock_guard lock(mu_);
          if (version != "v3") return std::optional<std::string>();
          if (kind == "thumb" && has_thumb_) return thumb_.string();
          if (kind == "proxy" && has_proxy_) return proxy_.string();
          return std::optional<std::string>();
        });
    // The wanted space comes second, so a root lookup that took the first entry would stream "r0"
    // instead of "r1".
    core.ops.spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> {
      std::lock_guard lock(mu_);
      if (spaces_fail_) return std::unexpected(offline());
      return std::vector<FfiSpace>{{.id = "other", .root_node_id = "r0"},
                                   {.id = space_of_root_, .root_node_id = "r1"}};
    });
    core.ops.preview_stream.handle(
        [this](const std::string&, const std::string&, const std::optional<std::string>&) {
          std::lock_guard lock(mu_);
          poster_when_asked_.push_back(controller_ && !controller_->poster().isEmpty());
          // Answers are given in order and the last one repeats: with two streams, calls 0, 1 and
          // 2 get entries 0, 1 and 1. The list must not be empty, or at() throws.
          const auto i = std::min(stream_calls_++, streams_.size() - 1);
          return streams_.at(i);
        });
    core.ops.preview_status.handle([this](const std::string&, const std::string&) {
      std::lock_guard lock(mu_);
      // The same rule as for the streams: the last status is given again for every later pass.
      const auto i = std::min(status_calls_++, statuses_.size() - 1);
      return statuses_.at(i);
    });
  }

  // The controller owns the player; players_ keeps a bare pointer to it, valid while that
  // controller lives. The session count goes up before the attempt, so a failed creation counts
  // too.
  PreviewServices services() {
    return {locations_,
            [this]() -> SessionResult {
              ++sessions_made_;
              return ostravane_kit::OstravaneSession::make("http://127.0.0.1:9", data_.path(),
                                                           std::make_shared<Tokens>(), maker_);
            },
            scheduler_,
            [this] {
              auto p = std::make_unique<RecordingMediaPlayer>();
              players_.push_back(p.get());
              return p;
            }};
  }
  // A controller that has prepared `path` and shown its source.
  PreviewController& prepared(const std::filesystem::path& path) {
    // A second call in one test uses the same controller and whatever session result it holds. A
    // test that wants a fresh start resets controller_ first.
    if (!controller_) controller_ = std::make_unique<PreviewController>(services());
    bool done = false;
    controller_->prepare(path, [&] { done = true; });
    // The callback arrives through the main executor, so the test's thread has to pump until it
    // has run.
    EXPECT_TRUE(pump_until([&] { return done; }));
    return *controller_;
  }
  // The fallback source: the local path with no label, poster or partial triple. The view may
  // still show a poster of its own beside it.
  PreviewSource itself(const std::filesystem::path& path) const {
    return {.url = QUrl::fromLocalFile(QString::fromStdString(path.string()))};
  }
  // A new controller makes a new session and with it a new core, so counts read through this start
  // again from zero when a test resets its controller.
  FakeCore* core() const { return maker_.core().get(); }
  // The second argument of a stream request is the node. Without a core nothing was asked, so the
  // list is empty.
  std::vector<std::string> streamed_nodes() const {
    std::vector<std::string> out;
    if (!core()) return out;
    for (const auto& c : core()->ops.preview_stream.calls()) out.push_back(std::get<1>(c));
    return out;
  }
  std::size_t status_requests() const { return core() ? core()->ops.preview_status.count() : 0; }
  // Takes the follow task through one pass; `requests` is the total expected afterwards, not the
  // increase. The task must be waiting before the clock moves, because a wait begun after the
  // advance would still have its full 1500 ms to go.
  void next_pass(std::size_t requests) {
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; })) << "the pass's wait";
    scheduler_->advance(1500ms);
    ASSERT_TRUE(pump_until([&] { return status_requests() == requests; }));
  }
  // For checks that nothing more happens, where there is no condition to wait for. It runs posted
  // events but leaves the manual clock alone.
  void settle() {
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  }
  // The tests that loop clear players_ for each new controller, so the first entry is the current
  // one's player.
  RecordingMediaPlayer& player() { return *players_.at(0); }

  // Stores nothing, so whether a test is signed in rests on the scripted current_user alone.
  class Tokens final : public ostravane_ffi::FfiTokenStore {
   public:
    std::optional<std::string> load() override { return std::nullopt; }
    void save(std::optional<std::string_view>) override {}
  };

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  // What was installed before the test, put back by the destructor.
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  // Declared ahead of the paths below, which are built from dir_ in their initialisers. The
  // sessions keep their data apart, in data_.
  ostravane_testing::TempDir dir_, data_;
  std::filesystem::path file_ = dir_.path() / "take.mov";
  std::filesystem::path root_ = dir_.path() / "Film";
  // Never entered in locations_, so it belongs to no mount.
  std::filesystem::path outside_ = dir_.path() / "elsewhere.mov";
  std::filesystem::path thumb_ = dir_.path() / "v3.thumb";
  std::filesystem::path proxy_ = dir_.path() / "v3.proxy";
  std::shared_ptr<ostravane_platform::RecordingFileLocations> locations_ =
      std::make_shared<ostravane_platform::RecordingFileLocations>();
  ostravane_bindings::FakeCoreMaker maker_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::vector<RecordingMediaPlayer*> players_;
  std::unique_ptr<PreviewController> controller_;
  int sessions_made_ = 0;

  // Taken by the handlers for node, rendition, space, stream and status answers. It must not be
  // held while pumping, or a handler waiting for it could not answer.
  std::mutex mu_;
  bool signed_in_ = true;
  bool node_ = true;
  std::optional<std::string> head_ = "v3";
  bool has_thumb_ = true;
  bool has_proxy_ = false;
  bool spaces_fail_ = false;
  // Any id other than "sp" leaves the root's space out of the list.
  std::string space_of_root_ = "sp";
  // A finished proxy by default, so a test gets a follow task only by asking for a partial stream.
  std::vector<StreamAnswer> streams_ = {stream(true, false, "https://media.test/v3/proxy")};
  // Keeps working for ever by default: the follow task then goes on until something else ends it.
  std::vector<CallResult<FfiPreviewStatus>> statuses_ = {status("running", true)};
  std::size_t stream_calls_ = 0, status_calls_ = 0;
  // One entry for each stream request: whether the view already had its poster at that moment.
  std::vector<bool> poster_when_asked_;
};

// Each row changes the default answers, prepares one path on a new controller and compares the
// source, the badge, the player's item and the nodes asked for. The source's poster and the view's
// are checked apart, because a fallback to the file itself has none in its source while the view
// keeps the one it shows.
TEST_F(PreviewControllerTest, EachPlaceOfAFileResolvesToItsSource) {
  const QUrl poster = QUrl::fromLocalFile(QString::fromStdString(thumb_.string()));
  const QUrl kept = QUrl::fromLocalFile(QString::fromStdString(proxy_.string()));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::filesystem::path path;
    PreviewSource expected;
    std::vector<std::string> streamed;  // the nodes whose stream was asked
    bool shows_poster;                  // the view's poster, whatever the source
  };
  const std::vector<Case> cases = {
      {"a proxy on the service",
       [] {},
       file_,
       {QUrl("https://media.test/v3/proxy"), "Preview quality · not downloaded", poster, {}},
       {"f1"},
       true},
      {"the file's own content",
       [this] { streams_ = {stream(false, false)}; },
       file_,
       {QUrl("https://media.test/v3/start"), "Streaming · not downloaded", poster, {}},
       {"f1"},
       true},
      {"the opening seconds",
       [this] { streams_ = {stream(true, true)}; },
       file_,
       {QUrl("https://media.test/v3/start"), "Opening seconds · the rest is being made", poster,
        PreviewSource::Partial{"sp", "f1", "v3"}},
       {"f1"},
       true},
      {"no thumb: no poster, the stream still asked",
       [this] { has_thumb_ = false; },
       file_,
       {QUrl("https://media.test/v3/proxy"), "Preview quality · not downloaded", {}, {}},
       {"f1"},
       false},
      {"no head version: no poster",
       [this] { head_ = std::nullopt; },
       file_,
       {QUrl("https://media.test/v3/proxy"), "Preview quality · not downloaded", {}, {}},
       {"f1"},
       false},
      {"no node: no poster",
       [this] { node_ = false; },
       file_,
       {QUrl("https://media.test/v3/proxy"), "Preview quality · not downloaded", {}, {}},
       {"f1"},
       false},
      {"the root item: the space's root node",
       [] {},
       root_,
       {QUrl("https://media.test/v3/proxy"), "Preview quality · not downloaded", {}, {}},
       {"r1"},
       false},
      {"the root of a space not listed",
       [this] { space_of_root_ = "gone"; },
       root_,
       itself(root_),
       {},
       false},
      {"no stream: the poster stays",
       [this] { streams_ = {std::optional<FfiPreview>()}; },
       file_,
       itself(file_),
       {"f1"},
       true},
      {"a URL that does not parse",
       [this] { streams_ = {stream(true, false, "::no url")}; },
       file_,
       itself(file_),
       {"f1"},
       true},
      {"a file: URL",
       [this] { streams_ = {stream(true, false, "file:///etc/passwd")}; },
       file_,
       itself(file_),
       {"f1"},
       true},
      {"the stream fails: the kept proxy",
       [this] {
         // An error here, not an empty answer. With the proxy kept, rendition_file gives its path
         // for head version v3 and that local file becomes the source, still with its poster.
         streams_ = {std::unexpected(offline())};
         has_proxy_ = true;
       },
       file_,
       {kept, "Offline preview", poster, {}},
       {"f1"},
       true},
      {"the stream fails and nothing is kept",
       [this] { streams_ = {std::unexpected(offline())}; },
       file_,
       itself(file_),
       {"f1"},
       true},
      {"the spaces fail: the root's kept proxy is looked up by its item",
       [this] {
         // Without the list there is no root node to stream, so nothing is asked. The kept proxy
         // is then looked up by the root's own identifier, for which the core has no node and so
         // no head version. The folder itself is the result although has_proxy_ is set.
         spaces_fail_ = true;
         has_proxy_ = true;
       },
       root_,
       itself(root_),
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu_);
      // Back to the defaults, so that a row states just what differs. The status counter can stay
      // as it is: with a single status the index always comes out as 0.
      node_ = true;
      head_ = "v3";
      has_thumb_ = true;
      has_proxy_ = false;
      spaces_fail_ = false;
      space_of_root_ = "sp";
      streams_ = {stream(true, false, "https://media.test/v3/proxy")};
      stream_calls_ = 0;
      poster_when_asked_.clear();
    }
    // Before the new controller is made, so its session sees the row's answers from the first
    // call.
    c.arrange();
    controller_.reset();
    players_.clear();
    auto& p = prepared(c.path);
    ASSERT_TRUE(p.source());
    EXPECT_EQ(p.source()->url, c.expected.url);
    EXPECT_EQ(p.source()->label, c.expected.label);
    EXPECT_EQ(p.source()->poster, c.expected.poster);
    EXPECT_EQ(p.source()->partial, c.expected.partial);
    EXPECT_EQ(p.poster().isEmpty(), !c.shows_poster);
    // The badge pads its label with two spaces on both sides; without a label it is empty and
    // hidden.
    EXPECT_EQ(p.badge(), c.expected.label ? "  " + QString::fromStdString(*c.expected.label) + "  "
                                          : QString());
    EXPECT_EQ(p.badge_visible(), c.expected.label.has_value());
    // Every stream, the file itself included, plays with a 2 s buffer.
    ASSERT_EQ(player().items.size(), 1u);
    EXPECT_EQ(player().items[0].url, c.expected.url.toString().toStdString());
    EXPECT_EQ(player().items[0].forward_buffer_s, 2.0);
    EXPECT_EQ(player().log.back(), "play");
    {
      std::lock_guard lock(mu_);
      EXPECT_EQ(streamed_nodes(), c.streamed);
      // The poster is on the view before the stream is asked for.
      for (bool shown : poster_when_asked_) EXPECT_EQ(shown, c.shows_poster);
    }
    // Ends the follow task that the partial row starts, so that it does not run on into the next
    // rows.
    p.disappear();
    settle();
  }
}

// One path has no location and the other is marked as current on this machine. In both cases the
// file's own URL is settled before the session factory is called, and the counts at the end cover
// both rounds.
TEST_F(PreviewControllerTest, AFileOutsideTheMountsOrHereMakesNoSession) {
  locations_->locations[dir_.path() / "here.mov"] = FileLocation{"sp", "f1", true};
  for (const auto& path : {outside_, dir_.path() / "here.mov"}) {
    SCOPED_TRACE(path.string());
    controller_.reset();
    players_.clear();
    auto& p = prepared(path);
    EXPECT_EQ(*p.source(), itself(path));
    EXPECT_EQ(p.badge(), "");
    EXPECT_EQ(player().items.at(0).url, itself(path).url.toString().toStdString());
  }
  EXPECT_EQ(sessions_made_, 0);
  EXPECT_TRUE(maker_.made().empty());
}

// Both ways of having no usable session lead to the file itself, without a stream request.
TEST_F(PreviewControllerTest, WithoutASessionOrSignedOutTheFileItselfPlays) {
  signed_in_ = false;
  auto& p = prepared(file_);
  EXPECT_EQ(*p.source(), itself(file_));
  EXPECT_TRUE(streamed_nodes().empty());

  // A failed creation is kept: a second preview does not try again.
  controller_.reset();
  // The next creation fails, which is the second session of this test.
  maker_.fail_next(offline());
  prepared(file_);
  EXPECT_EQ(*controller_->source(), itself(file_));
  prepared(file_);
  EXPECT_EQ(*controller_->source(), itself(file_));
  // One attempt by the signed-out controller and one by its successor; the third preview reused
  // the kept failure.
  EXPECT_EQ(sessions_made_, 2);
}

// The error's text holds a URL with a query value and the path holds the file's name; neither may
// reach the log.
TEST_F(PreviewControllerTest, AFailedStreamIsLoggedWithoutTheNameOrTheError) {
  streams_ = {std::unexpected(offline())};
  ::testing::internal::CaptureStderr();
  prepared(file_);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // The line has to be there at all, or the absences checked below would prove nothing.
  EXPECT_NE(logged.find("debug:"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("take.mov"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("media.test"), std::string::npos) << logged;
}

// Three passes: the first status is asked for at once, the others after 1500 ms each. The badge
// follows the queued and running answers; the third lists the proxy, so the stream is asked for
// again and, being complete, replaces the item.
TEST_F(PreviewControllerTest, TheOpeningSecondsFollowTheServiceThenSwapWherePaused) {
  auto running = status("running", true);
  // Shown as a whole percentage: 0.4 becomes "40%".
  running.progress = 0.4;
  running.eta_s = 15;
  statuses_ = {status("queued", true), running, status("done", false, {"proxy_start", "proxy"})};
  streams_ = {stream(true, true), stream(true, false, "https://media.test/v3/proxy")};
  auto& p = prepared(file_);
  ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
  ASSERT_TRUE(pump_until([&] { return p.badge() == "  Opening seconds · Starting…  "; }));
  next_pass(2);
  ASSERT_TRUE(
      pump_until([&] { return p.badge() == "  Opening seconds · 40% · about 15 s left  "; }));
  // The position the new item must take up, and a pause that must outlast the swap.
  player().set_time(12);
  player().pause();
  next_pass(3);
  ASSERT_TRUE(pump_until([&] { return player().items.size() == 2; }));
  EXPECT_EQ(player().items[1].url, "https://media.test/v3/proxy");
  EXPECT_EQ(player().items[1].forward_buffer_s, 2.0);
  ASSERT_EQ(player().seeks.size(), 1u);
  EXPECT_EQ(player().seeks[0].t, 12);
  EXPECT_TRUE(player().seeks[0].exact);
  // The seek is the last entry, with no "play" after it, so the player stays paused at 12 s.
  EXPECT_EQ(player().log.back(), "seek 12.000000");
  EXPECT_EQ(p.badge(), "  Preview quality · not downloaded  ");
  // The second stream was asked for the triple's version.
  ASSERT_EQ(core()->ops.preview_stream.count(), 2u);
  EXPECT_EQ(std::get<2>(core()->ops.preview_stream.calls()[1]), std::optional<std::string>("v3"));
  // The task has ended.
  settle();
  // Neither a task nor a wait on the clock is left once the proxy is in.
  EXPECT_FALSE(p.following());
  EXPECT_EQ(scheduler_->pending(), 0u);
}

TEST_F(PreviewControllerTest, PlayingOnAfterTheSwapOnlyWhenItWasPlaying) {
  statuses_ = {status("running", true), status("done", false, {"proxy"})};
  streams_ = {stream(true, true), stream(true, false, "https://media.test/v3/proxy")};
  auto& p = prepared(file_);
  ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
  player().set_time(3.5);
  next_pass(2);
  ASSERT_TRUE(pump_until([&] { return player().items.size() == 2; }));
  // The whole log fixes the order: the new item is set first, then the seek to 3.5 s, and playing
  // resumes last.
  EXPECT_EQ(player().log, (std::vector<std::string>{"item https://media.test/v3/start", "play",
                                                    "item https://media.test/v3/proxy",
                                                    "seek 3.500000", "play"}));
  EXPECT_TRUE(p.playing());
}

// In each row the task stops after one status without an error reaching the user: the first item
// stays and the badge keeps its last text.
TEST_F(PreviewControllerTest, TheFollowTaskEndsQuietly) {
  struct Case {
    const char* what;
    std::vector<CallResult<FfiPreviewStatus>> statuses;
    std::vector<StreamAnswer> streams;
    QString badge;
  };
  // Only the first row changes the badge, since its status is shown before the task ends. The
  // failed status brings no text, and the two rows that list the proxy ask for the stream at once
  // and keep the opening text when it brings no complete one.
  const std::vector<Case> cases = {
      {"the service no longer works",
       {status("failed", false)},
       {stream(true, true)},
       "  Opening seconds · Starting…  "},
      {"a failing status",
       {std::unexpected(offline())},
       {stream(true, true)},
       "  Opening seconds · the rest is being made  "},
      {"a follow-up stream still partial",
       {status("done", false, {"proxy"})},
       {stream(true, true)},
       "  Opening seconds · the rest is being made  "},
      {"a follow-up stream that fails",
       {status("done", false, {"proxy"})},
       {stream(true, true), std::unexpected(offline())},
       "  Opening seconds · the rest is being made  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu_);
      statuses_ = c.statuses;
      streams_ = c.streams;
      // Both scripts start again at their first answer; otherwise the fourth row would meet its
      // failing stream at the first request.
      stream_calls_ = status_calls_ = 0;
    }
    controller_.reset();
    players_.clear();
    auto& p = prepared(file_);
    ASSERT_TRUE(pump_until([&] { return !p.following(); }));
    settle();
    // Time for four passes of 1500 ms: a task still alive would ask for a second status here.
    scheduler_->advance(6s);
    settle();
    EXPECT_EQ(status_requests(), 1u);
    EXPECT_EQ(player().items.size(), 1u);
    EXPECT_EQ(p.badge(), c.badge);
  }
}

// The default status never finishes, so the cancelling alone can end the task. A request already
// sent is left to complete, and the cancel takes effect after the wait that follows it.
TEST_F(PreviewControllerTest, DisappearingCancelsTheFollowTaskAndPauses) {
  streams_ = {stream(true, true)};
  auto& p = prepared(file_);
  ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
  next_pass(2);
  // A pass in flight: its status comes after the window went.
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
  // Closed before the clock moves, so that the third request is sent but its answer is held back
  // until the window has gone.
  core()->ops.preview_status.gate().close();
  scheduler_->advance(1500ms);
  ASSERT_TRUE(pump_until([&] { return status_requests() == 3; }));
  p.disappear();
  EXPECT_EQ(player().log.back(), "pause");
  EXPECT_FALSE(p.playing());
  // The pass finishes and waits; the next one ends the task.
  core()->ops.preview_status.gate().open();
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
  scheduler_->advance(1500ms);
  ASSERT_TRUE(pump_until([&] { return !p.following(); }));
  settle();
  // The count is still 3: the wait ran out, but no fourth request followed.
  EXPECT_EQ(status_requests(), 3u);
  EXPECT_EQ(scheduler_->pending(), 0u);
}

// The video stays invisible until the first item is ready; the motion setting changes how long the
// fade lasts, not whether it happens.
TEST_F(PreviewControllerTest, TheFirstReadyStatusFadesTheVideoIn) {
  for (const bool less_motion : {false, true}) {
    SCOPED_TRACE(less_motion ? "less motion" : "full motion");
    // Set before the controller is made, so the whole round runs under one setting.
    ostravane_platform::set_reduce_motion_override(less_motion);
    controller_.reset();
    players_.clear();
    statuses_ = {status("running", true), status("done", false, {"proxy"})};
    streams_ = {stream(true, true), stream(true, false, "https://media.test/v3/proxy")};
    stream_calls_ = status_calls_ = 0;
    auto& p = prepared(file_);
    EXPECT_EQ(p.video_opacity(), 0.0);
    EXPECT_TRUE(player().observing());
    player().become_ready();
    // The opacity reads 1.0 as soon as the player is ready; the length of the fade is read
    // separately, 240 ms or 150 ms with less motion.
    EXPECT_EQ(p.video_opacity(), 1.0);
    EXPECT_EQ(p.fade_ms(), less_motion ? 150 : 240);
    // The swapped-in item is not observed.
    ASSERT_TRUE(pump_until([&] { return status_requests() == 1; }));
    next_pass(2);
    ASSERT_TRUE(pump_until([&] { return player().items.size() == 2; }));
    // The video is already visible by now, so the proxy needs no second fade.
    EXPECT_FALSE(player().observing());
  }
}

}  // namespace
}  // namespace ostravane_preview
