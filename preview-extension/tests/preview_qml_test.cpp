// The preview program's window over its controller, offscreen: it loads
// without an error or a warning, the badge follows the controller, and the
// screenshots of each badge over the poster (OSTRAVANE_PREVIEW_SHOTS names
// their folder; scripts/screenshots.sh sets it to docs/screenshots). The
// player is the recording one, so the window shows the poster, never video.
// One appearance: the window is always black.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/file_locations_fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_preview/preview_controller.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"

// Qt Multimedia's sound server client keeps its context to the end.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name, so nothing in the program calls it. Each
  // newline-ended entry is a pattern matched against the frames of a leak's allocation stack, and
  // the string literal outlives the call.
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libpulse.so\nleak:libglib-2.0.so\n";
}

// Declared by hand at global scope, outside the namespaces below, so that the fixture can take its
// address.
void qml_register_types_Ostravane_QuickLookPreview();

namespace ostravane_preview {
namespace {

using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiPreview;
using ostravane_ffi::FfiPreviewStatus;
using ostravane_testing::pump_until;

// Builds the world each test runs in: a fake core that answers from handlers, a hand-driven
// scheduler, a poster on disk and a QML engine. A test sets stream_, calls shown() for a fresh
// controller and window, then inspects both.
class PreviewQmlTest : public ::testing::Test {
 protected:
  PreviewQmlTest() {
    ostravane_testing::qt_application<QGuiApplication>("offscreen");
    // The badges are compared as English text, so the locale is fixed before anything is shown.
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    // The executor that was installed before is kept, so that the destructor can put it back.
    before_ = ostravane_platform::MainExecutor::install(main_);
    // Reading the address through a volatile makes a real reference to the registration function,
    // so the linker can't drop it and the QML module with it.
    volatile auto registration = &qml_register_types_Ostravane_QuickLookPreview;
    Q_UNUSED(registration);
    engine_ = std::make_unique<QQmlEngine>();
    // A QML warning at any time in the engine's life fails the running test, not only one raised
    // while loading.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    // A poster of the window's shape: a dusk sky over a dark field.
    QImage poster(960, 540, QImage::Format_RGB32);
    QPainter p(&poster);
    QLinearGradient sky(0, 0, 0, 540);
    sky.setColorAt(0, QColor(40, 70, 140));
    // The stop at 0.6 falls at y = 324 of 540; the field drawn afterwards covers the sky from y =
    // 400 down.
    sky.setColorAt(0.6, QColor(230, 140, 90));
    sky.setColorAt(1, QColor(30, 30, 40));
    p.fillRect(poster.rect(), sky);
    p.fillRect(QRect(0, 400, 960, 140), QColor(25, 35, 30));
    p.end();
    poster.save(QString::fromStdString(thumb_.string()), "PNG");
    locations_->locations[file_] = ostravane_platform::FileLocation{"sp", "f1", false};
    maker_.prepare([this](FakeCore& core) {
      core.ops.current_user.handle([]() -> std::optional<ostravane_ffi::FfiUser> {
        ostravane_ffi::FfiUser u;
        u.id = "usr_1";
        return u;
      });
      core.ops.item.handle(
          [](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
            ostravane_ffi::FfiNode n;
            n.id = id;
            // The same version id as in stream() below; the two must be changed together.
            n.head_version_id = "v3";
            return n;
          });
      core.ops.rendition_file.handle(
          [this](const std::string&, const std::string&,
                 const std::string& kind) -> CallResult<std::optional<std::string>> {
            // Only "thumb" leads to a file the fixture has written. Another kind gets the path of
            // v3.proxy beside it, which nothing here creates.
            return (kind == "thumb" ? thumb_ : thumb_.parent_path() / "v3.proxy").string();
          });
      core.ops.preview_stream.handle(
          [this](const std::string&, const std::string&,
                 const std::optional<std::string>&) -> CallResult<std::optional<FfiPreview>> {
            // Pairs with the lock in the test body; the answer is copied out while the mutex is
            // held.
            std::lock_guard lock(mu_);
            return stream_;
          });
      core.ops.preview_status.handle(
          [](const std::string&, const std::string&) -> CallResult<FfiPreviewStatus> {
            FfiPreviewStatus running;
            running.state = "running";
            // Shows up in the "opening-seconds" case, where 0.4 and 15 become "40% · about 15 s
            // left".
            running.progress = 0.4;
            running.eta_s = 15;
            running.working = true;
            return running;
          });
    });
  }
  // Tears down from the user to the used: the window holds a plain pointer to the controller and
  // was created by the engine, so it goes first. The executor is stopped only after the scheduler
  // has moved on an hour and events have been pumped.
  ~PreviewQmlTest() override {
    window_.reset();
    controller_.reset();
    engine_.reset();
    maker_.retire();
    scheduler_->advance(std::chrono::hours(1));
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // A new controller with the window over it, drawn; the file prepared.
  QQuickWindow* shown() {
    // The old window must go before the assignment below destroys the controller it points to.
    window_.reset();
    controller_ = std::make_unique<PreviewController>(PreviewServices{
        locations_,
        [this]() -> SessionResult {
          return ostravane_kit::OstravaneSession::make("http://127.0.0.1:9", data_.path(),
                                                       std::make_shared<Tokens>(), maker_);
        },
        scheduler_,
        [this] {
          auto p = std::make_unique<ostravane_platform::RecordingMediaPlayer>();
          // Ownership leaves with the returned pointer; player_ only borrows, for the test to look
          // at what the player recorded.
          player_ = p.get();
          return p;
        }});
    QQmlComponent component(
        engine_.get(),
        QUrl("qrc:/qt-project.org/imports/Ostravane/QuickLookPreview/PreviewWindow.qml"));
    if (!component.isReady()) {
      // gtest's ASSERT macros need a function returning void, so failures here are reported by
      // hand and the caller asserts on the null pointer.
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    // The controller is set as an initial property, so bindings see it from their first
    // evaluation. The caller owns the created object, hence the unique_ptr.
    window_.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
        {{"controller", QVariant::fromValue<QObject*>(controller_.get())}})));
    if (!window_) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    bool done = false;
    controller_->prepare(file_, [&] { done = true; });
    EXPECT_TRUE(pump_until([&] { return done; }));
    return window_.get();
  }
  // Depth-first search through the visual children, with the item itself tested first; null when
  // no item has the name.
  QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == name) return item;
    for (auto* child : item->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }

  // A store that is always empty: load() finds no token and save() discards what it is given.
  class Tokens final : public ostravane_ffi::FfiTokenStore {
   public:
    std::optional<std::string> load() override { return std::nullopt; }
    void save(std::optional<std::string_view>) override {}
  };

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  // Must stay above file_ and thumb_, whose initialisers use dir_.path().
  ostravane_testing::TempDir dir_, data_;
  std::filesystem::path file_ = dir_.path() / "take.mov";
  std::filesystem::path thumb_ = dir_.path() / "v3.thumb";
  std::shared_ptr<ostravane_platform::RecordingFileLocations> locations_ =
      std::make_shared<ostravane_platform::RecordingFileLocations>();
  ostravane_bindings::FakeCoreMaker maker_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<PreviewController> controller_;
  std::unique_ptr<QQuickWindow> window_;
  ostravane_platform::RecordingMediaPlayer* player_ = nullptr;
  // Guards stream_, which the test writes and the preview_stream handler reads.
  std::mutex mu_;
  CallResult<std::optional<FfiPreview>> stream_;
};

FfiPreview stream(bool proxy, bool partial) {
  FfiPreview s;
  s.url = "https://media.test/v3/stream";
  s.proxy = proxy;
  s.partial = partial;
  s.version_id = "v3";
  return s;
}

TEST_F(PreviewQmlTest, BadgesOverThePosterAndTheirScreenshots) {
  const char* env = std::getenv("OSTRAVANE_PREVIEW_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("preview-shots"));
  ASSERT_TRUE(out.mkpath("."));
  const struct {
    const char* name;
    CallResult<std::optional<FfiPreview>> stream;
    QString badge;
  } cases[] = {
      {"quality", stream(true, false), "  Preview quality · not downloaded  "},
      {"streaming", stream(false, false), "  Streaming · not downloaded  "},
      {"opening-seconds", stream(true, true), "  Opening seconds · 40% · about 15 s left  "},
      {"offline", std::unexpected(FfiError(FfiError::Case::Network, "offline")),
       "  Offline preview  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The block ends the lock before shown() runs, since the handler takes the same mutex to
      // answer.
      std::lock_guard lock(mu_);
      stream_ = c.stream;
    }
    auto* window = shown();
    ASSERT_NE(window, nullptr);
    // Compared whole, including the two spaces at either end of each text.
    ASSERT_TRUE(pump_until([&] { return controller_->badge() == c.badge; }));
    auto* root = window->contentItem();
    auto* poster = find(root, "poster");
    ASSERT_NE(poster, nullptr);
    ASSERT_TRUE(pump_until([&] { return poster->property("status").toInt() == 1; }));
    auto* badge = find(root, "badge");
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->x(), 8);
    EXPECT_EQ(badge->y(), 8);
    // The video stays transparent until its item is ready.
    EXPECT_EQ(find(root, "video")->opacity(), 0.0);
    EXPECT_EQ(player_->output, find(root, "video")) << "the frames go to the window's VideoOutput";
    for (int i = 0; i < 20; ++i) pump_until([] { return true; });
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    // The grab is in device pixels: at a ratio of 2 it would be 1920 by 1080.
    EXPECT_EQ(image.size(), QSize(960, 540) * window->devicePixelRatio());
    EXPECT_TRUE(image.save(out.filePath(QStringLiteral("preview-%1.png").arg(c.name)), "png"));
  }
}

}  // namespace
}  // namespace ostravane_preview
