// The preview window's view over its model, offscreen: it loads without an
// error or a warning, its layers follow the model, and the screenshots in
// both appearances (OSTRAVANE_PREVIEW_SHOTS names their folder;
// scripts/screenshots.sh sets it to docs/screenshots). The player is the
// recording one, so the frame shows the poster, never video.

#include "ostravane_app_preview/preview_qml.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "ostravane_app_preview/preview_model.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"

// Qt Multimedia's sound server client keeps its context to the end.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its C name and reads one rule per line; a leak whose
  // stack matches one of the named libraries is not reported, so leaks elsewhere still fail the
  // run.
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libpulse.so\nleak:libglib-2.0.so\n";
}

namespace ostravane_app {
namespace {

using ostravane_bindings::CallResult;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiPreview;
using ostravane_ffi::FfiPreviewStatus;
using ostravane_testing::pump_until;

// Both kinds are proxies; the flag picks the URL and whether the model goes on to poll.
FfiPreview stream(bool partial) {
  FfiPreview s;
  s.url = partial ? "https://media.test/v3/start" : "https://media.test/v3/proxy";
  s.proxy = true;
  s.partial = partial;
  s.version_id = "v3";
  return s;
}

// The view owns the model here, so tests reach it through a QPointer and must not delete it.
// Answers come from stream_ and status_, which a test sets before it calls shown().
class PreviewQmlTest : public ::testing::Test {
 protected:
  PreviewQmlTest() {
    // The offscreen platform draws into memory, so no display is needed.
    ostravane_testing::qt_application<QGuiApplication>("offscreen");
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    // The types have to be registered before the engine loads QML that imports them.
    register_preview_types();
    engine_ = std::make_unique<QQmlEngine>();
    // Connected before anything is loaded, so that a warning during loading, such as a binding to
    // a missing property, fails the test too.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    // A poster of the frame's shape: a dusk sky over a dark field.
    QImage poster(960, 540, QImage::Format_RGB32);
    QPainter p(&poster);
    QLinearGradient sky(0, 0, 0, 540);
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(0.6, QColor(230, 140, 90));
    sky.setColorAt(1, QColor(30, 30, 40));
    p.fillRect(poster.rect(), sky);
    p.fillRect(QRect(0, 400, 960, 140), QColor(25, 35, 30));
    // Painting has to be finished before the image is saved.
    p.end();
    poster_ = dir_.filePath("thumb.png");
    poster.save(poster_);
    core_->ops.item.handle(
        [](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          ostravane_ffi::FfiNode n;
          n.id = id;
          n.head_version_id = "v3";
          return n;
        });
    core_->ops.rendition_file.handle(
        [this](const std::string&, const std::string&,
               const std::string&) -> CallResult<std::optional<std::string>> {
          return poster_.toStdString();
        });
    // The handlers read the members at every call, so changing an answer means assigning under
    // mu_, without installing a new handler.
    core_->ops.preview_stream.handle(
        [this](const std::string&, const std::string&,
               const std::optional<std::string>&) -> CallResult<std::optional<FfiPreview>> {
          std::lock_guard lock(mu_);
          return stream_;
        });
    core_->ops.preview_status.handle(
        [this](const std::string&, const std::string&) -> CallResult<FfiPreviewStatus> {
          std::lock_guard lock(mu_);
          return status_;
        });
  }
  ~PreviewQmlTest() override {
    // The items go before the engine that created them, and the model with them, while the core
    // and the scheduler still work.
    drop_view();
    engine_.reset();
    core_->retire();
    scheduler_->advance(std::chrono::hours(1));
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The view over a new model, in a window of its own, drawn.
  QQuickItem* shown() {
    drop_view();
    // A bare new, because give_to_view() hands the model over to the view. model_ just watches it
    // and turns null when it is deleted, and player_ is valid no longer than the model's player.
    model_ = new PreviewModel({core_, scheduler_,
                               [this] {
                                 auto p =
                                     std::make_unique<ostravane_platform::RecordingMediaPlayer>();
                                 player_ = p.get();
                                 return p;
                               }},
                              "sp", "f1");
    model_->give_to_view();
    QQmlComponent component(engine_.get(),
                            QUrl("qrc:/qt-project.org/imports/Ostravane/Preview/PreviewView.qml"));
    // A qrc file loads synchronously, so a component that is not ready at this point has failed
    // and errorString() says why.
    if (!component.isReady()) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    // The model is passed as an initial property, so bindings see it from their first evaluation;
    // setting it after creation would let them run on null and raise warnings.
    auto* root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{"preview", QVariant::fromValue<QObject*>(model_.data())}}));
    if (root == nullptr) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    window_ = std::make_unique<QQuickWindow>();
    // setParentItem() makes the root a visual child without passing ownership, so root_ has to
    // delete it.
    root_.reset(root);
    root->setParentItem(window_->contentItem());
    root->setSize({960, 540});
    window_->resize(960, 540);
    window_->show();
    // A window that is not exposed is not rendered, so tests wait for this before they look at
    // what is drawn.
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    return root;
  }
  void drop_view() {
    window_.reset();
    root_.reset();  // its model goes with it
  }
  // Depth first, and hidden branches are skipped, so nullptr means absent or hidden. Opacity does
  // not count as hidden: an item faded to 0 is still found, which lets tests wait for the end of a
  // fade.
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }
  // The item's opacity now (-1 when it is not there or hidden).
  static double opacity(QQuickItem* root, const QString& name) {
    // -1 lies outside the range of an opacity, so a missing item matches neither 0.0 nor 1.0.
    auto* item = find(root, name);
    return item != nullptr ? item->opacity() : -1.0;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) pump_until([] { return true; });
  }
  // The engine owns its singleton; changing it affects the views this engine loads.
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_bindings::FakeCore> core_ =
      std::make_shared<ostravane_bindings::FakeCore>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
  QPointer<PreviewModel> model_;
  ostravane_platform::RecordingMediaPlayer* player_ = nullptr;
  QTemporaryDir dir_;
  QString poster_;
  std::mutex mu_;
  // By default the stream is partial, the kind for which the model also asks for a status.
  CallResult<std::optional<FfiPreview>> stream_ = std::optional<FfiPreview>(stream(true));
  CallResult<FfiPreviewStatus> status_ = FfiPreviewStatus{};
};

TEST_F(PreviewQmlTest, LayersFollowTheModel) {
  {
    // Set before shown(), so that the first status the model reads is already this one.
    std::lock_guard lock(mu_);
    FfiPreviewStatus running;
    running.state = "running";
    running.progress = 0.4;
    running.eta_s = 80;
    running.working = true;
    status_ = running;
  }
  auto* root = shown();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pump_until([&] { return model_->has_player() && model_->status(); }));
  settle();
  // The poster and the pill fade in; the spinner and the failure are gone.
  EXPECT_TRUE(pump_until([&] { return opacity(root, "poster") == 1.0; }));
  EXPECT_TRUE(pump_until([&] { return opacity(root, "pill") == 1.0; }));
  EXPECT_NE(find(root, "badge"), nullptr);
  EXPECT_EQ(find(root, "spinner"), nullptr);
  EXPECT_EQ(find(root, "failure"), nullptr);
  EXPECT_EQ(player_->output, find(root, "video")) << "the frames go to the view's VideoOutput";
  EXPECT_EQ(player_->log.back(), "play");
  // Ready: the poster fades out and the video shows.
  player_->become_ready();
  // 0.0 and not -1: the poster has faded but is still a visible item in the tree.
  EXPECT_TRUE(pump_until([&] { return opacity(root, "poster") == 0.0; }));
  EXPECT_TRUE(pump_until([&] { return opacity(root, "video") == 1.0; }));
  // The model goes with its view.
  drop_view();
  // Pumped because the deletion may need a turn of the event loop.
  EXPECT_TRUE(pump_until([&] { return model_.isNull(); }));
}

TEST_F(PreviewQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_PREVIEW_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("preview-shots"));
  ASSERT_TRUE(out.mkpath("."));
  // Every shot gets a new view. The assertions inside leave this lambda, not the test, so the
  // shots after a failed one are still taken.
  const auto shoot = [&](const QString& name, const std::function<bool()>& ready) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(name.toStdString() + (dark ? " dark" : " light"));
      // Set before the view is made, so it is drawn in this appearance from its first frame and no
      // colour change is caught halfway.
      ov()->setDark(dark);
      ASSERT_NE(shown(), nullptr);
      ASSERT_TRUE(pump_until(ready));
      // The fades have ended.
      ASSERT_TRUE(pump_until([&] {
        auto* poster = find(root_.get(), "poster");
        // 1 is Image.Ready, so the picture has been decoded and not just requested. Poster and
        // pill must both stand at the end value the model asks for; in between, the picture would
        // differ from run to run.
        return poster != nullptr && poster->property("status").toInt() == 1 &&
               poster->opacity() == (model_->show_poster() ? 1.0 : 0.0) &&
               opacity(root_.get(), "pill") == (model_->partial() ? 1.0 : 0.0);
      }));
      settle();
      const QImage image = window_->grabWindow();
      ASSERT_FALSE(image.isNull());
      // For the partial stream in the dark appearance the name is preview-partial-dark.png.
      EXPECT_TRUE(image.save(
          out.filePath(QStringLiteral("preview-%1-%2.png").arg(name, dark ? "dark" : "light")),
          "png"));
    }
  };
  FfiPreviewStatus running;
  running.state = "running";
  running.progress = 0.4;
  running.eta_s = 80;
  running.working = true;
  {
    std::lock_guard lock(mu_);
    status_ = running;
  }
  // The status is awaited too, or the pill could be caught before it shows the progress.
  shoot("partial", [&] { return model_->has_player() && model_->status().has_value(); });
  {
    std::lock_guard lock(mu_);
    stream_ = std::optional<FfiPreview>(stream(false));
  }
  // This view opens straight on the finished proxy, which gives the look after a switch without
  // running one; no status is awaited.
  shoot("switched", [&] { return model_->has_player(); });
  {
    std::lock_guard lock(mu_);
    // The next model's stream request fails, so the view has neither a player nor a pill to show.
    stream_ = std::unexpected(FfiError(FfiError::Case::Network, "offline"));
  }
  shoot("failure", [&] { return model_->show_failure(); });
}

}  // namespace
}  // namespace ostravane_app
