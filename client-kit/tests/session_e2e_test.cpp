// The session end to end: OstravaneCore over libostravane_core.so, the
// service double on loopback, and the session tokens in a
// KeychainTokenStore on the file backend. Also the thumbnail of a new
// version, uploaded through the signed-in core and fetched back.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/thumbnails.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/thumbnail_generator.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"
#include "session_support.hpp"

namespace ostravane_kit {
namespace {

namespace asio = boost::asio;
using ostravane_bindings::AsyncResult;
using ostravane_bindings::CallResult;
using ostravane_ffi::FfiError;
using ostravane_platform::MainExecutor;
using ostravane_platform::ThreadMainExecutor;
using ostravane_testing::eventually;
using ostravane_testing::TeamRoutes;

// Notes which thread each spaces-changed came on.
class SpacesWatcher final : public SessionObserver {
 public:
  void spaces_changed() override {
    std::lock_guard guard(lock_);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard guard(lock_);
    return threads_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::thread::id> threads_;
};

class SessionEndToEnd : public ::testing::Test {
 protected:
  SessionEndToEnd() {
    before_ = MainExecutor::install(main_);
    entries_before_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  }
  ~SessionEndToEnd() override {
    main_->stop();
    MainExecutor::install(before_);
    ostravane_bindings::use_entries(entries_before_);
  }

  template <class T>
  CallResult<T> run(AsyncResult<T> op) {
    return testing::run(pool_, std::move(op));
  }
  void on_main(std::function<void()> fn) { testing::on_main(*main_, std::move(fn)); }

  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ThreadMainExecutor> main_ = std::make_shared<ThreadMainExecutor>();
  std::shared_ptr<MainExecutor> before_;
  const ostravane_bindings::EntryTable* entries_before_ = nullptr;
  asio::thread_pool pool_{2};
  ostravane_testing::ServiceDouble service_;
  ostravane_testing::ApiRoutes routes_{service_};
  ostravane_testing::AuthRoutes auth_{service_, routes_};
  ostravane_testing::SpaceModel model_{service_, routes_};
  TeamRoutes team_{service_, routes_};
  ostravane_testing::TempDir data_{"ostravane-session-e2e"};

  // The session tokens, in the file backend under the test's XDG folder.
  std::shared_ptr<KeychainTokenStore> token_store() {
    return std::make_shared<KeychainTokenStore>(
        std::string(kTokenService), std::nullopt, service_.base_url(),
        ostravane_platform::make_file_secret_store(xdg_.data() / "secrets"));
  }
  // A session signed in with the double's code.
  std::shared_ptr<OstravaneSession> signed_in() {
    auto made = OstravaneSession::make(service_.base_url(), data_.path(), token_store());
    if (!made) {
      ADD_FAILURE() << ostravane_bindings::describe(made.error());
      return nullptr;
    }
    auto session = *made;
    EXPECT_TRUE(run(session->send_code("ada@example.com")).has_value());
    auto user =
        run(session->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"));
    EXPECT_TRUE(user.has_value()) << ostravane_bindings::describe(user.error());
    return session;
  }
};

TEST_F(SessionEndToEnd, SignInRealtimeAndSignOut) {
  const std::string space = model_.add_space("Film");
  const std::string node = model_.create(space, model_.root(space), "cut.mov");
  auto store = token_store();

  auto made = OstravaneSession::make(service_.base_url(), data_.path(), store);
  ASSERT_TRUE(made.has_value()) << ostravane_bindings::describe(made.error());
  auto session = *made;
  EXPECT_FALSE(session->is_signed_in());
  // The process's core log, named after a test executable's missing bundle
  // identifier.
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "Logs" / "ostravane.log"));

  // Signing in stores the session.
  ASSERT_TRUE(run(session->send_code("ada@example.com")).has_value());
  auto user = run(session->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"));
  ASSERT_TRUE(user.has_value()) << ostravane_bindings::describe(user.error());
  EXPECT_TRUE(store->load().has_value());
  EXPECT_TRUE(session->is_signed_in());
  EXPECT_EQ(session->current_user(), *user);

  // A membership notice on the realtime socket reaches the observer on the
  // main executor's thread.
  auto watcher = std::make_shared<SpacesWatcher>();
  std::thread::id main_thread;
  on_main([&] {
    session->add_observer(watcher);
    main_thread = std::this_thread::get_id();
  });
  session->core().start_realtime();
  ASSERT_TRUE(service_.wait_for_ws_open(1));
  model_.add_space("Added");
  team_.push_notification(TeamRoutes::notification_record(
      "ntf_01HZY3J5W6KQ9X8M2N4P7R0N01", "space.invited", {{"space_name", "Added"}}));
  ASSERT_TRUE(eventually([&] { return !watcher->threads().empty(); }));
  EXPECT_EQ(watcher->threads().front(), main_thread);

  // Opening a file reports this machine viewing it.
  ASSERT_TRUE(run(session->core().pull(space)).has_value());
  (void)run(session->core().materialize(node, std::nullopt, nullptr));
  ASSERT_TRUE(team_.wait_for_reports(1));
  EXPECT_EQ(team_.reports().front().state, "viewing");

  // Signing out clears the store and ends the presence.
  session->sign_out();
  EXPECT_FALSE(store->load().has_value());
  EXPECT_FALSE(session->current_user().has_value());
  EXPECT_FALSE(session->is_signed_in());
  ASSERT_TRUE(team_.wait_for_reports(2));
  const auto ending = team_.reports().back();
  EXPECT_EQ(ending.node_id, node);
  EXPECT_EQ(ending.state, "none");

  auto later = run(session->core().refresh_spaces());
  ASSERT_FALSE(later.has_value());
  const auto* error = std::get_if<FfiError>(&later.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), FfiError::Case::NotSignedIn);
  EXPECT_EQ(message(*error), "You're signed out.");
}

// A new version's thumbnail goes up through the real core as the "thumb"
// rendition, and the core's next look at that rendition brings back the very
// PNG that was rendered. An upload the service refuses stores nothing and
// leaves no PNG behind either.
TEST_F(SessionEndToEnd, ThumbnailUploadedComesBackAsThePngPut) {
  namespace fs = std::filesystem;
  ostravane_testing::Gateway gateway{service_, routes_};
  ostravane_testing::MediaRoutes media{service_, routes_, gateway};

  // 1500 by 1000, its left third red: the thumbnail is 512 by 341.
  ostravane_testing::TempDir sources{"ostravane-thumbs"};
  const fs::path jpeg = sources / "harbour.jpg";
  QImage image(1500, 1000, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, 500, 1000, Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(jpeg.string()), "jpg"));

  // The JPEG is the new head version of a file, its content on the gateway
  // too, so that a rendition mixed up with its version shows.
  const std::string space = model_.add_space("Stills");
  const std::string node = model_.create(space, model_.root(space), "harbour.jpg");
  const std::string version = "ver_01HZY3J5W6KQ9X8M2N4P7R0T01";
  const std::string content = ostravane_testing::read_file(jpeg);
  gateway.add_version(space, version, gateway.manifest_of({gateway.store(content)}));
  model_.set_head(space, node, version, content.size());
  const auto type = ostravane_platform::ContentType::of_file(jpeg);
  ASSERT_TRUE(Thumbnails::wanted(type));
  // The same rendering the upload does, kept for comparison.
  const auto expected = Thumbnails::render_png(jpeg, sources.path());
  ASSERT_TRUE(expected.has_value());
  const std::string expected_bytes = ostravane_testing::read_file(*expected);

  auto session = signed_in();
  ASSERT_NE(session, nullptr);
  ostravane_bindings::CoreApi& core = session->core();
  const auto rendition = [&] { return run(core.rendition_file(space, version, "thumb")); };
  const auto upload = [&](const fs::path& folder) {
    asio::co_spawn(pool_,
                   Thumbnails::upload(core, space, version, jpeg, type, folder,
                                      ostravane_platform::ThumbnailGenerator()),
                   asio::use_future)
        .get();
  };
  const auto empty = [](const fs::path& folder) { return fs::is_empty(folder); };

  ostravane_testing::TempDir refused_folder{"ostravane-thumbs-refused"};
  media.fail_puts(500, 1);
  upload(refused_folder.path());
  EXPECT_TRUE(empty(refused_folder.path()));
  EXPECT_TRUE(media.puts().empty());
  EXPECT_EQ(rendition(), CallResult<std::optional<std::string>>(std::nullopt));

  ostravane_testing::TempDir folder{"ostravane-thumbs-upload"};
  upload(folder.path());
  EXPECT_TRUE(empty(folder.path())) << "the rendered PNG is removed once uploaded";
  const auto puts = media.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].space, space);
  EXPECT_EQ(puts[0].version, version);
  EXPECT_EQ(puts[0].kind, "thumb");
  EXPECT_EQ(puts[0].mime, "image/png");
  EXPECT_EQ(puts[0].manifest["size"], expected_bytes.size());

  const auto fetched = rendition();
  ASSERT_TRUE(fetched.has_value()) << ostravane_bindings::describe(fetched.error());
  ASSERT_TRUE(fetched->has_value()) << "no thumb rendition came back";
  EXPECT_EQ(ostravane_testing::read_file(fs::path(**fetched)), expected_bytes);
  QImageReader reader(QString::fromStdString(**fetched));
  EXPECT_EQ(reader.format(), QByteArray("png"));
  const QImage back = reader.read();
  EXPECT_EQ(back.size(), QSize(512, 341));
  // Red on the left and blue on the right, as near as the JPEG keeps them.
  const auto near = [](QRgb pixel, QColor colour) {
    return std::abs(qRed(pixel) - colour.red()) < 16 &&
           std::abs(qGreen(pixel) - colour.green()) < 16 &&
           std::abs(qBlue(pixel) - colour.blue()) < 16;
  };
  EXPECT_TRUE(near(back.pixel(10, 170), Qt::red));
  EXPECT_TRUE(near(back.pixel(500, 170), Qt::blue));
}

}  // namespace
}  // namespace ostravane_kit
