// The update banner and the settings' version row over their models,
// offscreen: each loads without an error or a warning, the banner takes no
// room until a release is offered, what the models publish reaches the
// screen (the bar's value, the failure, the button), and the screenshots of
// their states in both appearances (OSTRAVANE_UPDATES_SHOTS names their
// folder; scripts/screenshots.sh sets it to docs/screenshots).

#include "ostravane_app_updates/updates_qml.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/update_banner_model.hpp"
#include "ostravane_app/update_settings_row_model.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qt_app.hpp"

// Loads each view from the program's resources into an offscreen window, over a real model fed by
// a fake checker, and reads back the properties of items found by name. A test changes what the
// checker offers or reports, lets the event loop run and looks again; clicks go the other way and
// are counted on the checker. Type registration and the main executor come before the engine, and
// a QML warning fails the test that is running. The screenshot test takes the same views through
// their states. The hook here tells the leak checker to ignore blocks allocated through the D-Bus
// and fontconfig libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

using ostravane_testing::pump_until;

// Qt needs its application object before any window or QML engine is made. An environment's SetUp
// runs before the first test, and the offscreen platform needs no display.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// Registered while statics are initialised, ahead of the test run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

// The version is part of the texts checked below, "Ostravane 2.1 is available" and "Update to
// 2.1", so they change together.
const UpdateRelease kOffered{"2.1",        "https://x.test/a.dmg",
                             std::nullopt, "Faster uploads, and files open from the panel at once.",
                             true,         false};

// A checker whose checks end only when its clock is moved on.
class HeldChecker final : public UpdateChecker {
 public:
  void start() override {}
  // The task stays suspended until a test advances the manual clock by a second, which holds the
  // "checking" state for as long as a screenshot takes.
  boost::asio::awaitable<void> check() override { co_await clock.sleep(std::chrono::seconds(1)); }
  ostravane_kit::ManualScheduler clock;
};

class UpdatesQmlTest : public ::testing::Test {
 protected:
  UpdatesQmlTest() {
    register_update_types();
    // The executor installed before is kept, so the destructor can put it back for whatever runs
    // next.
    before_ = ostravane_platform::MainExecutor::install(main_);
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    // A failed binding is only a warning to the engine and the view would still load, so each
    // warning is turned into a test failure.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  // The window goes before the view it shows, and the engine last of the three, because the view's
  // objects were created by it and need it while they live.
  ~UpdatesQmlTest() override {
    window_.reset();
    item_.reset();
    engine_.reset();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The module's `name` over `model`, `width` wide, in a window of its own.
  QQuickItem* show(const QString& name, QObject* model, int width) {
    // Releases the view of an earlier call in the same order as the destructor; a root returned by
    // that call must not be used after this.
    window_.reset();
    item_.reset();
    QQmlComponent component(engine_.get(),
                            QUrl("qrc:/qt-project.org/imports/Ostravane/Updates/" + name + ".qml"));
    // The model is given at creation, so no binding is evaluated first against a missing model,
    // which would raise a warning and fail the test.
    item_.reset(component.createWithInitialProperties(
        {{"model", QVariant::fromValue(model)}, {"width", width}}));
    if (!item_) {
      ADD_FAILURE() << name.toStdString() << ": " << component.errorString().toStdString();
      return nullptr;
    }
    auto* root = qobject_cast<QQuickItem*>(item_.get());
    window_ = std::make_unique<QQuickWindow>();
    // Sets the visual parent only; item_ remains the owner of the view.
    root->setParentItem(window_->contentItem());
    // An implicit height of 0 still gives a window one pixel high.
    window_->resize(width, std::max(1, static_cast<int>(root->implicitHeight())));
    window_->show();
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    return root;
  }

  // Returns the palette singleton of this very engine, so a change to it reaches the views the
  // engine has loaded.
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // Searches depth first and passes over invisible items with all their children. A null result
  // therefore means missing or not shown, which is how the tests check that one control has taken
  // another's place.
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_ =
      std::make_shared<ostravane_platform::QtMainExecutor>();
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QObject> item_;
  std::unique_ptr<QQuickWindow> window_;
  RecordingUpdateChecker updater_;
};

TEST_F(UpdatesQmlTest, TheBannerFollowsWhatIsOfferedAndTheDownload) {
  UpdateBannerModel model(updater_);
  auto* banner = show("UpdateBanner", &model, 320);
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->height(), 0);

  updater_.offer(kOffered);
  QCoreApplication::processEvents();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_GT(banner->height(), 0);
  auto* title = find(banner, "updateTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "Ostravane 2.1 is available");
  auto* update = find(banner, "update");
  ASSERT_NE(update, nullptr);
  // Emits the button's signal directly, so no mouse position or focus is involved.
  QMetaObject::invokeMethod(update, "clicked");
  EXPECT_EQ(updater_.updates, 1);
  EXPECT_EQ(find(banner, "updateProgress"), nullptr);
  EXPECT_EQ(find(banner, "updateFailure"), nullptr);

  // Downloading: the bar, 60 wide, in place of the button, at the fraction.
  updater_.set_state(UpdateState::downloading(0.25));
  QCoreApplication::processEvents();
  EXPECT_EQ(find(banner, "update"), nullptr);
  auto* bar = find(banner, "updateProgress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->width(), 60);
  EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.25);
  // The pointer found at 0.25 is read again after this, so the same bar has to take the new value
  // rather than be replaced by another.
  updater_.set_state(UpdateState::downloading(0.75));
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.75);

  // Failed: the button again, and the message under the notes.
  updater_.set_state(UpdateState::failed("The server answered the download with status 403."));
  QCoreApplication::processEvents();
  EXPECT_NE(find(banner, "update"), nullptr);
  auto* failure = find(banner, "updateFailure");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->property("text").toString(),
            "The server answered the download with status 403.");

  // The state is still the failed one: with no release on offer the banner goes away whatever the
  // download last reported.
  updater_.offer(std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->height(), 0);
}

TEST_F(UpdatesQmlTest, TheRowsButtonAndTheNewestLine) {
  UpdateSettingsRowModel model(updater_);
  auto* row = show("UpdateSettingsRow", &model, 420);
  ASSERT_NE(row, nullptr);
  auto* button = find(row, "updateButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), "Check for Updates");
  EXPECT_EQ(find(row, "newestVersion"), nullptr);
  QMetaObject::invokeMethod(button, "clicked");
  // No events are processed after the click, so the text has to change within the click itself.
  EXPECT_EQ(button->property("text").toString(), "Checking…");
  EXPECT_FALSE(button->isEnabled());
  // Set by hand while the check is under way; the line about the newest version depends on it, and
  // was absent while no check time was known.
  updater_.set_last_checked(1);
  ASSERT_TRUE(pump_until([&] { return button->isEnabled(); }));
  EXPECT_EQ(updater_.checks, 1);
  EXPECT_NE(find(row, "newestVersion"), nullptr);

  updater_.offer(kOffered);
  QCoreApplication::processEvents();
  // It is still the same button: without an offer a press starts a check, with one it starts the
  // update.
  EXPECT_EQ(button->property("text").toString(), "Update to 2.1");
  EXPECT_EQ(find(row, "newestVersion"), nullptr);
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_EQ(updater_.updates, 1);
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(UpdatesQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_UPDATES_SHOTS");
  // Without the variable the images go to updates-shots under the current folder.
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("updates-shots"));
  ASSERT_TRUE(out.mkpath("."));
  const auto shoot = [&](const QString& view, const QString& state, QObject* model, int width) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE((view + " " + state).toStdString() + (dark ? " dark" : " light"));
      // Set before the view is made, so the view is created in the appearance it is shot in.
      ov()->setDark(dark);
      auto* root = show(view == "banner" ? "UpdateBanner" : "UpdateSettingsRow", model, width);
      // An ASSERT inside the lambda leaves only the lambda, so the shots after a failed one are
      // still tried.
      ASSERT_NE(root, nullptr);
      root->setX(16);
      root->setY(12);
      window_->setColor(dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
      // The implicit height can change while the layout settles, so the window is fitted again
      // each round. The margins are 16 at the sides and 12 above and below: a banner 308 wide gets
      // a window 340 wide.
      for (int round = 0; round < 3; ++round) {
        pump_until([] { return true; });
        window_->resize(width + 32, static_cast<int>(root->implicitHeight()) + 24);
      }
      const QImage image = window_->grabWindow();
      ASSERT_FALSE(image.isNull());
      const QString path = out.filePath(
          QStringLiteral("update-%1-%2-%3.png").arg(view, state, dark ? "dark" : "light"));
      EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
    }
  };
  {
    UpdateBannerModel banner(updater_);
    updater_.offer(kOffered);
    shoot("banner", "available", &banner, 308);
    // A copy, so kOffered keeps its values for the later shots.
    UpdateRelease required = kOffered;
    required.version = "3.0";
    required.required = true;
    required.notes = "This version is needed to keep syncing.";
    updater_.offer(required);
    shoot("banner", "required", &banner, 308);
    updater_.offer(kOffered);
    updater_.set_state(UpdateState::downloading(0.4));
    shoot("banner", "downloading", &banner, 308);
    updater_.set_state(
        UpdateState::failed("The download doesn't match the published checksum, so it was "
                            "thrown away."));
    shoot("banner", "failed", &banner, 308);
  }
  // Both models share one checker, so the offer and the failure left by the banner are taken back
  // before the row is shot.
  updater_.offer(std::nullopt);
  updater_.set_state(UpdateState::idle());
  {
    UpdateSettingsRowModel row(updater_);
    shoot("row", "check", &row, 420);
    updater_.set_last_checked(1);
    shoot("row", "newest", &row, 420);
    updater_.offer(kOffered);
    shoot("row", "offered", &row, 420);
  }
  {
    // Declared before the row's model and so destroyed after it.
    HeldChecker held;
    UpdateSettingsRowModel row(held);
    row.press();
    shoot("row", "checking", &row, 420);
    // Lets the held check finish, and the wait below sees it end before the model and its checker
    // go out of scope.
    held.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(pump_until([&] { return !row.checking(); }));
  }
}

}  // namespace
}  // namespace ostravane_app
