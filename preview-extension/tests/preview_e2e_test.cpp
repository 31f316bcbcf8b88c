// The preview program's controller end to end: its session over the
// library's core, signed in against the service double on loopback, and the
// Qt player (GStreamer) streaming from the double's gateway into a video
// sink. The opening seconds and the proxy are clips of different solid
// colours; the double answers the version's media status from a script.
// Where the file is comes from the recording locations, or, on a real
// mount (the file provider extension over the library's core, signed in
// through the token store on the file backend, and the FUSE front end),
// from the mount's own attributes. The test's thread is the main thread;
// the follow task's clock is the manual one.

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../app/model/tests/model_test_support.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/file_locations_fakes.hpp"
#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_preview/preview_controller.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/clips.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/watchdog.hpp"
#include "ostravane_testing/xdg_home.hpp"

// The sound server's client library and GStreamer's GLib keep what they
// made at start to the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libglib-2.0.so\n";
}

namespace ostravane_preview {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ostravane_testing::ApiRoutes;
using ostravane_testing::pump_until;

class PreviewProgramEndToEnd : public ::testing::Test {
 protected:
  PreviewProgramEndToEnd() {
    ostravane_platform::use_gstreamer_backend();
    ostravane_testing::qt_application<QGuiApplication>("offscreen");
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    previous_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    auto made = ostravane_kit::OstravaneSession::make(
        service_.base_url(), xdg_.root() / "core",
        std::make_shared<ostravane_bindings::fake::Tokens>(ApiRoutes::stored_session()));
    EXPECT_TRUE(made.has_value());
    if (made) session_ = *made;
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &sink_,
                     [this](const QVideoFrame& frame) {
                       if (frame.isValid()) last_ = frame.toImage();
                     });
    video_ = model_space_.create(space_, root_, "take.webm", "file", {}, std::string("video/webm"));
    version_ = account_.add_version(space_, video_);
    locations_->locations[file_] = ostravane_platform::FileLocation{space_, video_, false};
  }
  ~PreviewProgramEndToEnd() override {
    controller_.reset();
    scheduler_->advance(1h);
    pump_until([&] { return !session_ || session_.use_count() == 1; });
    session_.reset();
    ostravane_bindings::use_entries(previous_);
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The clip's bytes stored on the gateway as one chunk; its manifest, and
  // its chunk's hash through `hash`.
  json stored_clip(const char* name, int seconds, const std::string& argb,
                   std::string* hash = nullptr) {
    const auto path = clips_.path() / name;
    EXPECT_TRUE(ostravane_testing::make_clip(path, seconds, argb));
    const std::string chunk = gateway_.store(ostravane_testing::read_file(path));
    if (hash) *hash = chunk;
    return gateway_.manifest_of({chunk});
  }
  void pull() {
    ASSERT_TRUE(session_);
    ASSERT_TRUE(ostravane_app::testing::run_on_main(*main_, session_->core().pull(space_)));
  }
  PreviewController& controller() {
    controller_ = std::make_unique<PreviewController>(
        PreviewServices{where_, [this]() -> SessionResult { return session_; }, scheduler_,
                        [this] {
                          auto made = ostravane_platform::make_qt_media_player();
                          player_ = made.get();
                          return made;
                        }});
    controller_->set_video_output(&sink_);
    return *controller_;
  }
  void prepare(PreviewController& c) {
    bool done = false;
    c.prepare(file_, [&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
  }
  QColor centre() const {
    if (last_.isNull()) return {};
    return last_.pixelColor(last_.width() / 2, last_.height() / 2);
  }
  static bool near(QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 &&
           std::abs(c.blue() - b) < 40;
  }
  void next_pass() {
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
    scheduler_->advance(1500ms);
  }
  std::size_t requests_for(const std::string& part) const {
    const auto all = service_.requests();
    return static_cast<std::size_t>(std::ranges::count_if(
        all, [&](const auto& r) { return r.path.find(part) != std::string::npos; }));
  }

  // The real player can block for ever inside a new item's setSource (a
  // lock taken in two orders by Qt Multimedia's GStreamer player): a case is
  // bounded well above its own waits, and one that blocks fails with its
  // stacks instead of hanging the run.
  ostravane_testing::CaseWatchdog watchdog_{std::chrono::seconds(300)};
  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir clips_, files_;
  std::filesystem::path file_ = files_.path() / "take.webm";
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  ostravane_testing::ServiceDouble service_;
  ApiRoutes routes_{service_};
  ostravane_testing::SpaceModel model_space_{service_, routes_};
  ostravane_testing::AccountRoutes account_{service_, routes_, model_space_};
  ostravane_testing::Gateway gateway_{service_, routes_};
  ostravane_testing::MediaRoutes media_{service_, routes_, gateway_};
  std::string space_ = model_space_.add_space("Film");
  std::string root_ = model_space_.root(space_);
  std::string video_, version_;
  std::shared_ptr<ostravane_kit::OstravaneSession> session_;
  const ostravane_bindings::EntryTable* previous_ = nullptr;
  std::shared_ptr<ostravane_platform::RecordingFileLocations> locations_ =
      std::make_shared<ostravane_platform::RecordingFileLocations>();
  // What the controller is given: the recording locations, or the mount's
  // attributes.
  std::shared_ptr<const ostravane_platform::FileLocations> where_ = locations_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  QVideoSink sink_;
  QImage last_;
  ostravane_platform::MediaPlayer* player_ = nullptr;
  std::unique_ptr<PreviewController> controller_;
};

TEST_F(PreviewProgramEndToEnd, AFileNotDownloadedStreamsItsOpeningSecondsThenSwapsToTheProxy) {
  std::string start_chunk;
  gateway_.add_rendition(space_, version_, "proxy_start",
                         stored_clip("start.webm", 3, "0xffff0000", &start_chunk));
  media_.script_media(space_, version_,
                      {{{"state", "queued"}, {"ahead", 3}, {"renditions", {"proxy_start"}}},
                       {{"state", "done"}, {"renditions", {"proxy_start", "proxy"}}}},
                      stored_clip("proxy.webm", 6, "0xff0000ff"));
  pull();

  auto& c = controller();
  prepare(c);
  ASSERT_TRUE(c.source());
  EXPECT_EQ(c.badge(), "  Opening seconds · the rest is being made  ");
  EXPECT_TRUE(c.source()->url.toString().contains("/files/"))
      << c.source()->url.toString().toStdString();
  // The first frame, in the opening clip's colour.
  ASSERT_TRUE(pump_until([&] { return near(centre(), 255, 0, 0); }));
  // The ready notice, which fades the video in, is posted: a loaded run can
  // show the frame in the sink first.
  EXPECT_TRUE(pump_until([&] { return c.video_opacity() == 1.0; }));
  ASSERT_TRUE(
      pump_until([&] { return c.badge() == "  Opening seconds · 3 ahead in the queue  "; }));

  // The status that lists the proxy: the proxy where the player was.
  ASSERT_TRUE(pump_until([&] { return player_->current_time() > 0.5; }));
  next_pass();
  ASSERT_TRUE(pump_until([&] { return c.badge() == "  Preview quality · not downloaded  "; }));
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 0, 255); }));
  EXPECT_TRUE(c.playing());
  EXPECT_FALSE(c.following());
  EXPECT_EQ(media_.media_calls(), 2u);
  // Both streams came from the gateway's file route, each with its ticket.
  const auto all = service_.requests();
  const auto files = std::ranges::count_if(all, [](const auto& r) {
    return r.path.find("/files/") != std::string::npos && r.query.starts_with("t=");
  });
  EXPECT_GE(files, 2);
}

TEST_F(PreviewProgramEndToEnd, AFileFetchedWholePlaysLocallyWithoutAskingTheService) {
  ASSERT_TRUE(ostravane_testing::make_clip(file_, 1, "0xff00ff00"));
  locations_->locations[file_].content_current = true;
  pull();
  const auto before = service_.requests().size();
  auto& c = controller();
  prepare(c);
  EXPECT_EQ(c.source()->url, QUrl::fromLocalFile(QString::fromStdString(file_.string())));
  EXPECT_EQ(c.badge(), "");
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 255, 0); }));
  EXPECT_EQ(service_.requests().size(), before);
  EXPECT_EQ(media_.ticket_asks().size(), 0u);
}

TEST_F(PreviewProgramEndToEnd, WithTheServiceStoppedTheKeptProxyPlays) {
  gateway_.add_rendition(space_, version_, "proxy", stored_clip("proxy.webm", 2, "0xff0000ff"));
  pull();
  // Kept earlier (as keeping videos' proxies offline does).
  auto kept = ostravane_app::testing::run_on_main(
      *main_, session_->core().rendition_file(space_, version_, "proxy"));
  ASSERT_TRUE(kept && *kept);
  service_.stop();

  auto& c = controller();
  prepare(c);
  EXPECT_EQ(c.badge(), "  Offline preview  ");
  EXPECT_EQ(c.source()->url, QUrl::fromLocalFile(QString::fromStdString(**kept)));
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 0, 255); }));
}

// The same on a real mount of the space: the controller is given the mount's
// path and reads where it is from the front end's attributes. The mount's
// extension has a session of its own over the library's core (another data
// directory), signed in through the token store on the file backend, as
// the application's would be. Its calls go through the main executor, so
// the test reads the mount from another thread while it pumps the main one.
class PreviewOnAMount : public PreviewProgramEndToEnd {
 protected:
  void SetUp() override {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    ASSERT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(service_.base_url()).has_value());
    ostravane_kit::KeychainTokenStore(std::string(ostravane_kit::kTokenService),
                                      ostravane_kit::OstravaneConfig::keychain_group(),
                                      service_.base_url())
        .save(ApiRoutes::stored_session());
  }

  // Runs `fn` on a thread of its own while the main thread pumps.
  template <class F>
  auto off_main(F fn) {
    auto result = std::async(std::launch::async, std::move(fn));
    EXPECT_TRUE(ostravane_testing::pump_until(
        [&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
  }
  void TearDown() override {
    controller_.reset();
    off_main([this] {
      front_.reset();
      host_.reset();
      return true;
    });
  }
  // Mounts the space as it is now (its root listed) and points the test's
  // file and the controller at the mount; skips where mounting is refused.
  void mount() {
    namespace op = ostravane_platform;
    const op::DomainIdentifier domain(space_);
    host_ = op::ProviderHost::start({mount_dir_.path() / "host",
                                     ostravane_fileprovider::FileProviderExtension::factory(),
                                     std::chrono::minutes(2), nullptr});
    ASSERT_TRUE(host_);
    const bool listed = off_main([&] {
      std::promise<std::expected<void, op::ProviderError>> added;
      host_->add(op::Domain{domain, "Film"},
                 [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
      if (!added.get_future().get()) return false;
      return host_->list(domain, op::ItemIdentifier::root_container()).has_value();
    });
    ASSERT_TRUE(listed);
    const auto mnt = mount_dir_.path() / "mnt";
    std::filesystem::create_directories(mnt);
    auto mounted = off_main([&] {
      return op::FuseFrontEnd::mount({host_, domain, mnt, mount_dir_.path() / "copies"});
    });
    if (!mounted && (mounted.error().code == EPERM || mounted.error().code == EACCES)) {
      GTEST_SKIP() << "mounting is not allowed here: " << mounted.error().describe();
    }
    ASSERT_TRUE(mounted) << mounted.error().describe();
    front_ = std::move(*mounted);
    file_ = mnt / "take.webm";
    ASSERT_TRUE(off_main([&] { return std::filesystem::exists(file_); }));
    where_ = std::make_shared<ostravane_platform::XattrFileLocations>();
  }
  std::optional<ostravane_platform::FileLocation> where() const { return where_->identify(file_); }
  // The file's bytes read through the mount, to its end.
  std::string read_through_mount() {
    return off_main([this] {
      std::ifstream in(file_, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    });
  }

  ostravane_testing::TempDir mount_dir_{"ostravane-preview-mount"};
  std::shared_ptr<ostravane_platform::ProviderHost> host_;
  std::unique_ptr<ostravane_platform::FuseFrontEnd> front_;
};

TEST_F(PreviewOnAMount, AMountedFileNotDownloadedStreamsThenSwapsAndStaysNotDownloaded) {
  gateway_.add_rendition(space_, version_, "proxy_start",
                         stored_clip("start.webm", 3, "0xffff0000"));
  media_.script_media(space_, version_,
                      {{{"state", "queued"}, {"ahead", 3}, {"renditions", {"proxy_start"}}},
                       {{"state", "done"}, {"renditions", {"proxy_start", "proxy"}}}},
                      stored_clip("proxy.webm", 4, "0xff0000ff"));
  pull();
  ASSERT_NO_FATAL_FAILURE(mount());
  EXPECT_EQ(where(), (ostravane_platform::FileLocation{space_, video_, false}));

  auto& c = controller();
  prepare(c);
  ASSERT_TRUE(c.source());
  EXPECT_EQ(c.badge(), "  Opening seconds · the rest is being made  ");
  EXPECT_TRUE(c.source()->url.toString().contains("/files/"))
      << c.source()->url.toString().toStdString();
  ASSERT_TRUE(pump_until([&] { return near(centre(), 255, 0, 0); }));
  // The proxy once the status lists it, where the player was.
  ASSERT_TRUE(pump_until([&] { return player_->current_time() > 0.5; }));
  next_pass();
  ASSERT_TRUE(pump_until([&] { return c.badge() == "  Preview quality · not downloaded  "; }));
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 0, 255); }));
  // Both streams from the gateway's file route, each with its ticket.
  const auto all = service_.requests();
  EXPECT_GE(std::ranges::count_if(all,
                                  [](const auto& r) {
                                    return r.path.find("/files/") != std::string::npos &&
                                           r.query.starts_with("t=");
                                  }),
            2);
  // Streamed, never read through the mount: the file is still not here.
  EXPECT_EQ(where(), (ostravane_platform::FileLocation{space_, video_, false}));
}

TEST_F(PreviewOnAMount, AMountedFileReadWholePlaysFromTheMountWithoutAPreviewRequest) {
  // The version's own content is a clip.
  const auto path = clips_.path() / "whole.webm";
  ASSERT_TRUE(ostravane_testing::make_clip(path, 1, "0xff00ff00"));
  const std::string bytes = ostravane_testing::read_file(path);
  version_ = account_.add_version(space_, video_, {{"size", bytes.size()}});
  gateway_.add_version(space_, version_, gateway_.manifest_of({gateway_.store(bytes)}));
  pull();
  ASSERT_NO_FATAL_FAILURE(mount());
  EXPECT_EQ(where(), (ostravane_platform::FileLocation{space_, video_, false}));

  ASSERT_EQ(read_through_mount(), bytes);
  EXPECT_EQ(where(), (ostravane_platform::FileLocation{space_, video_, true}));
  const auto tickets = media_.ticket_asks().size();
  auto& c = controller();
  prepare(c);
  ASSERT_TRUE(c.source());
  EXPECT_EQ(c.source()->url, QUrl::fromLocalFile(QString::fromStdString(file_.string())));
  EXPECT_EQ(c.badge(), "");
  // Played from the mount itself.
  ASSERT_TRUE(pump_until([&] { return near(centre(), 0, 255, 0); }));
  EXPECT_EQ(media_.ticket_asks().size(), tickets);
  EXPECT_EQ(media_.media_calls(), 0u);
  EXPECT_EQ(requests_for("/files/"), 0u);
}

}  // namespace
}  // namespace ostravane_preview
