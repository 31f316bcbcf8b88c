// The first-run window's QML over its models, offscreen: every page loads
// without an error or a warning, the browser sign-in's state reaches the
// welcome page's areas, the flow's page replaces the page shown, the
// form's step reaches its fields, a click goes through the dot field, and
// the screenshots in both appearances (OSTRAVANE_ONBOARDING_SHOTS names
// their folder; scripts/screenshots.sh sets it to docs/screenshots).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#undef QT_WIDGETS_LIB
#include <QTest>
#include <cstdlib>

#include "onboarding_test_support.hpp"
#include "ostravane_app_onboarding/onboarding_qml.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_kit_quick/quick.hpp"
#include "ostravane_platform/symbol_catalog.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

class OnboardingQmlTest : public OnboardingTest {
 protected:
  OnboardingQmlTest() {
    register_onboarding_types();
    ostravane_kit::register_quick_types();
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  ~OnboardingQmlTest() override {
    window_.reset();
    root_.reset();
    engine_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The window's content as the application makes it, in a window of its
  // own, drawn.
  QQuickItem* root(int page = 0) {
    QQmlComponent component(
        engine_.get(), QUrl("qrc:/qt-project.org/imports/Ostravane/Onboarding/OnboardingRoot.qml"));
    if (!component.isReady()) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    root_.reset(component.createWithInitialProperties(
        {{"context", QVariant::fromValue<QObject*>(&context())},
         {"page", page},
         {"forward", true}}));
    auto* item = qobject_cast<QQuickItem*>(root_.get());
    if (item == nullptr) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    window_ = std::make_unique<QQuickWindow>();
    item->setParentItem(window_->contentItem());
    window_->resize(1000, 700);
    window_->show();
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    return item;
  }
  OnboardingFlow& root_flow() { return *root_->property("flow").value<OnboardingFlow*>(); }
  QQuickItem* page() { return root_->property("currentPage").value<QQuickItem*>(); }
  // Lets the slide finish.
  void settle() {
    QTest::qWait(600);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre.toPoint());
    QCoreApplication::processEvents();
  }
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }
  void shot(const QString& name) {
    const char* folder = std::getenv("OSTRAVANE_ONBOARDING_SHOTS");
    if (folder == nullptr) return;
    settle();
    const QImage image = window_->grabWindow();
    EXPECT_TRUE(image.save(QDir(folder).filePath(name + ".png")));
  }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QObject> root_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(OnboardingQmlTest, TheWelcomePageFollowsTheBrowserSignIn) {
  started(false);
  ASSERT_NE(root(), nullptr);
  QQuickItem* welcome = page();
  ASSERT_NE(welcome, nullptr);
  EXPECT_NE(find(welcome, "idleArea"), nullptr);
  EXPECT_NE(find(welcome, "signIn"), nullptr);
  EXPECT_EQ(find(welcome, "waitingArea"), nullptr);

  // "Sign In with Browser", through the dot field: the page is waiting,
  // without "Sign In".
  core().ops.login_desktop_start.handle([](const std::string&) {
    ostravane_ffi::FfiDesktopLogin login;
    login.url = "https://localhost/desktop?x=1";
    login.handle = "h";
    login.expires_at_ms = 1'800'000'000'000;
    return CallResult<ostravane_ffi::FfiDesktopLogin>(login);
  });
  core().ops.login_desktop_poll.handle(
      [](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiUser>> {
        return std::nullopt;
      });
  click(find(welcome, "signInWithBrowser"));
  ASSERT_TRUE(pump_until([&] { return find(welcome, "waitingArea") != nullptr; }));
  EXPECT_EQ(find(welcome, "signIn"), nullptr);
  shot("onboarding-welcome-waiting-light");

  // Cancel: idle again.
  click(find(welcome, "cancel"));
  EXPECT_NE(find(welcome, "idleArea"), nullptr);

  // A failure shows its text with "Try Again".
  core().ops.login_desktop_start.answer(CallResult<ostravane_ffi::FfiDesktopLogin>(
      std::unexpected(failure("The sign-in page expired. Start again."))));
  click(find(welcome, "signIn"));
  ASSERT_TRUE(pump_until([&] { return find(welcome, "failedArea") != nullptr; }));
  auto* text = find(welcome, "errorText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(), "The sign-in page expired. Start again.");
  EXPECT_NE(find(welcome, "tryAgain"), nullptr);
}

TEST_F(OnboardingQmlTest, PagesReplaceOneAnother) {
  started(false);
  ASSERT_NE(root(), nullptr);
  click(find(page(), "useEmailedCode"));
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::code);
  settle();
  QQuickItem* code = page();
  EXPECT_NE(find(code, "emailField"), nullptr);
  EXPECT_EQ(find(code, "codeField"), nullptr);
  // The form's step reaches its fields.
  auto* form = code->property("form").value<SignInForm*>();
  ASSERT_NE(form, nullptr);
  form->set_email("a@b.test");
  form->submit();
  ASSERT_TRUE(pump_until([&] { return find(code, "codeField") != nullptr; }));
  EXPECT_EQ(find(code, "emailField"), nullptr);

  // The sign-in moves the window on, to the tour with its bar.
  form->codeChanged("424242");
  ASSERT_TRUE(pump_until([&] { return root_flow().page() == OnboardingFlow::Page::settingUp; }));
  settle();
  EXPECT_EQ(find(root_.get() ? qobject_cast<QQuickItem*>(root_.get()) : nullptr, "tourBar"),
            nullptr);
  // The first space's folder turns up: the tour 0.9 s later.
  EXPECT_NE(find(page(), "setUpBar"), nullptr);
  context().set_folder_lookup(
      [](std::string) -> boost::asio::awaitable<std::optional<std::filesystem::path>> {
        co_return std::filesystem::path("/mnt/Space a");
      });
  model().set_spaces({space("a")});
  for (int s = 0; s < 3 && root_flow().page() == OnboardingFlow::Page::settingUp; ++s) {
    pump_until([] { return true; });
    scheduler_->advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::zeroBytes);
  settle();
  auto* item = qobject_cast<QQuickItem*>(root_.get());
  ASSERT_NE(find(item, "tourBar"), nullptr);
  click(find(item, "tourContinue"));
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::search);
  QTest::keyClick(window_.get(), Qt::Key_Left);
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::zeroBytes);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::search);
}

TEST_F(OnboardingQmlTest, Screenshots) {
  if (std::getenv("OSTRAVANE_ONBOARDING_SHOTS") == nullptr) GTEST_SKIP() << "no folder given";
  clock_ = 0;
  for (bool dark : {false, true}) {
    const QString appearance = dark ? "dark" : "light";
    ov()->setDark(dark);
    model_.reset();
    flow_.reset();
    context_.reset();
    started(false);
    ASSERT_NE(root(), nullptr);
    shot("onboarding-welcome-idle-" + appearance);
    core().ops.login_desktop_start.handle([](const std::string&) {
      ostravane_ffi::FfiDesktopLogin login;
      login.url = "https://localhost/desktop";
      login.handle = "h";
      login.expires_at_ms = 1'800'000'000'000;
      return CallResult<ostravane_ffi::FfiDesktopLogin>(login);
    });
    core().ops.login_desktop_poll.handle(
        [](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiUser>> {
          return std::nullopt;
        });
    root_flow().startBrowserSignIn();
    ASSERT_TRUE(pump_until([&] { return root_flow().sign_in_phase() == "waiting"; }));
    shot("onboarding-welcome-waiting-" + appearance);
    root_flow().cancelBrowserSignIn();
    core().ops.login_desktop_start.answer(CallResult<ostravane_ffi::FfiDesktopLogin>(
        std::unexpected(failure("The sign-in page expired. Start again."))));
    root_flow().startBrowserSignIn();
    ASSERT_TRUE(pump_until([&] { return root_flow().sign_in_phase() == "failed"; }));
    shot("onboarding-welcome-failed-" + appearance);

    root_flow().useCode();
    settle();
    auto* form = page()->property("form").value<SignInForm*>();
    ASSERT_NE(form, nullptr);
    form->set_email("ada@studio.example");
    form->toggleServer();
    shot("onboarding-code-email-" + appearance);
    form->submit();
    ASSERT_TRUE(pump_until([&] { return form->code_sent() && !form->busy(); }));
    form->codeChanged("000000");
    ASSERT_TRUE(pump_until([&] { return !form->busy(); }));
    shot("onboarding-code-code-" + appearance);

    root_flow().go(OnboardingFlow::Page::search);
    shot("onboarding-tour-bar-" + appearance);
    window_.reset();
    root_.reset();
  }
  ov()->setDark(false);
}

}  // namespace
}  // namespace ostravane_app
