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
#include <functional>

#include "onboarding_test_support.hpp"
#include "ostravane_app/permission_checks_fake.hpp"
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

// The waiting area's buttons and what the page shows between a press and
// the core's answer: "Open Browser Again" opens the same page, and only
// while waiting; after "Cancel" an approval in the browser signs nothing
// in; after "Try Again" the old failure stays until the core answers.
TEST_F(OnboardingQmlTest, TheWelcomePagesButtonsBetweenAPressAndTheAnswer) {
  auto& m = started(false);
  int starts = 0;
  core().ops.login_desktop_start.handle([&](const std::string&) {
    ostravane_ffi::FfiDesktopLogin login;
    login.url = "https://localhost/desktop?attempt=" + std::to_string(++starts);
    login.handle = "h" + std::to_string(starts);
    login.expires_at_ms = 1'800'000'000'000;
    return CallResult<ostravane_ffi::FfiDesktopLogin>(login);
  });
  // Pending until the test approves.
  bool approved = false;
  core().ops.login_desktop_poll.handle(
      [&](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiUser>> {
        if (!approved) return std::nullopt;
        signed_in_ = true;
        return std::optional(user_);
      });
  ASSERT_NE(root(), nullptr);
  QQuickItem* welcome = page();
  ASSERT_NE(welcome, nullptr);

  // Idle: the flow's reopen opens nothing.
  root_flow().reopenBrowserSignIn();
  EXPECT_TRUE(workspace_->opened.empty());

  click(find(welcome, "signInWithBrowser"));
  ASSERT_TRUE(pump_until([&] { return find(welcome, "openBrowserAgain") != nullptr; }));
  ASSERT_EQ(workspace_->opened.size(), 1u);
  const QUrl first = workspace_->opened.front();
  EXPECT_EQ(first.toString(), "https://localhost/desktop?attempt=1");
  click(find(welcome, "openBrowserAgain"));
  ASSERT_EQ(workspace_->opened.size(), 2u);
  EXPECT_EQ(workspace_->opened.back(), first);
  EXPECT_EQ(starts, 1);

  // Cancel, then the person approves the page: no poll asks any more, and
  // the "signed-in" link finds no attempt to finish.
  const auto polls = core().ops.login_desktop_poll.count();
  click(find(welcome, "cancel"));
  EXPECT_NE(find(welcome, "idleArea"), nullptr);
  approved = true;
  for (int i = 0; i < 3; ++i) {
    scheduler_->advance(AppModel::kBrowserPollPeriod);
    pump_until([] { return true; });
  }
  m.handle(QUrl("ostravane://signed-in"), LinkOrigin::outside);
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  EXPECT_EQ(core().ops.login_desktop_poll.count(), polls);
  EXPECT_FALSE(m.user().has_value());
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::welcome);
  // Reopening after the cancel opens nothing either.
  root_flow().reopenBrowserSignIn();
  EXPECT_EQ(workspace_->opened.size(), 2u);

  // A failure, then "Try Again" with the core's answer held: the old text
  // and "Try Again" stay until it answers.
  core().ops.login_desktop_start.answer(CallResult<ostravane_ffi::FfiDesktopLogin>(
      std::unexpected(failure("The sign-in page expired. Start again."))));
  click(find(welcome, "signIn"));
  ASSERT_TRUE(pump_until([&] { return find(welcome, "failedArea") != nullptr; }));
  // Failed: nothing to reopen.
  root_flow().reopenBrowserSignIn();
  EXPECT_EQ(workspace_->opened.size(), 2u);
  approved = false;
  core().ops.login_desktop_start.gate().close();
  click(find(welcome, "tryAgain"));
  ASSERT_TRUE(pump_until([&] { return core().ops.login_desktop_start.gate().waiting() == 1; }));
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  ASSERT_NE(find(welcome, "failedArea"), nullptr);
  ASSERT_NE(find(welcome, "errorText"), nullptr);
  EXPECT_EQ(find(welcome, "errorText")->property("text").toString(),
            "The sign-in page expired. Start again.");
  EXPECT_NE(find(welcome, "tryAgain"), nullptr);
  core().ops.login_desktop_start.gate().open();
  ASSERT_TRUE(pump_until([&] { return find(welcome, "waitingArea") != nullptr; }));
  EXPECT_EQ(find(welcome, "failedArea"), nullptr);
  EXPECT_EQ(workspace_->opened.back().toString(), "https://localhost/desktop?attempt=2");
  click(find(welcome, "cancel"));

  // A poll still on its way when "Cancel" is pressed: its approval signs
  // nothing in either, and the core keeps no session of it.
  approved = true;
  core().ops.login_desktop_poll.gate().close();
  click(find(welcome, "signIn"));
  ASSERT_TRUE(pump_until([&] { return core().ops.login_desktop_poll.gate().waiting() == 1; }));
  click(find(welcome, "cancel"));
  EXPECT_NE(find(welcome, "idleArea"), nullptr);
  const auto logouts = core().ops.logout.count();
  core().ops.login_desktop_poll.gate().open();
  // The approval the core took is signed out again.
  ASSERT_TRUE(pump_until([&] { return core().ops.logout.count() == logouts + 1; }));
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  EXPECT_FALSE(m.user().has_value());
  EXPECT_EQ(m.browser_sign_in().phase, BrowserSignIn::Phase::idle);
  EXPECT_EQ(root_flow().page(), OnboardingFlow::Page::welcome);
  core().ops.login_desktop_start.retire();
  core().ops.login_desktop_poll.retire();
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

TEST_F(OnboardingQmlTest, TheTourPages) {
  started(true);
  ASSERT_NE(root(), nullptr);
  auto* item = qobject_cast<QQuickItem*>(root_.get());
  root_flow().go(OnboardingFlow::Page::zeroBytes);
  settle();
  // The folders have no size line; the five files have one.
  std::vector<QQuickItem*> cells;
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
    if (at->objectName() == "fileCell") cells.push_back(at);
    for (auto* child : at->childItems()) collect(child);
  };
  collect(page());
  ASSERT_EQ(cells.size(), 8u);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(find(cells[i], "fileSize") != nullptr, i >= 3) << i;
  }

  // The first result is the selected one, the third's icon the blue one.
  root_flow().advance();
  settle();
  std::vector<QQuickItem*> rows;
  std::function<void(QQuickItem*)> rows_of = [&](QQuickItem* at) {
    if (at->objectName() == "resultRow") rows.push_back(at);
    for (auto* child : at->childItems()) rows_of(child);
  };
  rows_of(page());
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->property("color").value<QColor>().alpha() > 0, i == 0) << i;
    const QColor tint = find(rows[i], "resultIcon")->property("tint").value<QColor>();
    EXPECT_EQ(tint == ov()->secondary(), i != 2) << i;
  }
  // The shortcut as stored, read again when it changes.
  EXPECT_EQ(find(page(), "shortcutLabel")->property("text").toString(), "⌥ Space");
  model().set_search_shortcut(ostravane_platform::HotKeyChoice::off);
  EXPECT_EQ(find(page(), "shortcutLabel")->property("text").toString(), "Off");

  // The answer in bold, without its asterisks.
  root_flow().advance();
  root_flow().advance();
  settle();
  auto* answer = find(page(), "answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->property("text").toString().contains('*'));
  EXPECT_TRUE(answer->property("text").toString().contains("<b>Selects</b>"));
  EXPECT_NE(find(item, "tourBar"), nullptr);

  // The last page: "Open Ostravane", and Return ends onboarding.
  root_flow().advance();
  settle();
  EXPECT_EQ(find(item, "tourContinue")->property("text").toString(), "Open Ostravane");
  EXPECT_NE(find(page(), "permissionsHeading"), nullptr);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(prefs_.boolean("onboarded"), true);
}

TEST_F(OnboardingQmlTest, ThePermissionsPageShowsWhatItReads) {
  auto checks = std::make_shared<RecordingPermissionChecks>();
  checks->login_item = true;
  checks->cli = CommandLineState::not_installed();
  context().set_permissions(checks, notifier_);
  started(false);
  ASSERT_NE(root(), nullptr);
  root_flow().go(OnboardingFlow::Page::permissions);
  settle();
  ASSERT_NE(find(page(), "permissionsHeading"), nullptr);
  auto* at_login = find(page(), "permission_atLogin");
  auto* command = find(page(), "permission_commandLine");
  ASSERT_NE(at_login, nullptr);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(find(at_login, "chip")->property("done"), true);
  EXPECT_EQ(find(command, "chip")->property("done"), false);
  EXPECT_NE(find(page(), "shortcutPicker"), nullptr);

  // "Install", then the read that shows the link in place (the loop's
  // next read is not due: the clock stands).
  journal_->clear();
  checks->cli = CommandLineState::installed();
  click(find(command, "chip"));
  ASSERT_TRUE(pump_until([&] { return find(command, "chip")->property("done") == true; }));
  EXPECT_EQ(*journal_, std::vector<std::string>{"cli.install"});

  // The command's row goes while it is unavailable.
  checks->cli = CommandLineState::unavailable();
  scheduler_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return find(page(), "permission_commandLine") == nullptr; }));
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
    const std::pair<OnboardingFlow::Page, const char*> tour[] = {
        {OnboardingFlow::Page::zeroBytes, "zero-bytes"},
        {OnboardingFlow::Page::search, "search"},
        {OnboardingFlow::Page::more, "more"},
        {OnboardingFlow::Page::ask, "ask"}};
    for (const auto& [at, name] : tour) {
      root_flow().go(at);
      shot(QString("onboarding-tour-%1-").arg(name) + appearance);
    }
    // Some rows granted, the command link offered, and as on this desktop
    // no settings to open nor prompt to show.
    auto checks = std::make_shared<RecordingPermissionChecks>();
    checks->listed = std::vector<std::string>{"sp_1"};
    checks->notifications_granted = true;
    checks->cli = CommandLineState::not_installed();
    permissions_->can = false;
    context().set_permissions(checks, notifier_);
    root_flow().go(OnboardingFlow::Page::permissions);
    shot("onboarding-permissions-" + appearance);
    if (!dark) {
      // The setting-up page is always dark: waiting, with the help, and
      // all done.
      model().set_user(user_);
      root_flow().go(OnboardingFlow::Page::settingUp);
      settle();
      shot("onboarding-setting-up-waiting");
      auto* setting_up = page()->property("model").value<QObject*>();
      ASSERT_NE(setting_up, nullptr);
      for (int s = 0; s < 10; ++s) {
        pump_until([] { return true; });
        scheduler_->advance(std::chrono::seconds(1));
      }
      pump_until([] { return true; });
      shot("onboarding-setting-up-help");
      context().set_folder_lookup(
          [](std::string) -> boost::asio::awaitable<std::optional<std::filesystem::path>> {
            co_return std::filesystem::path("/mnt/Team");
          });
      FfiSpace team = space("t");
      team.name = "Team";
      model().set_spaces({team});
      pump_until([] { return true; });
      scheduler_->advance(std::chrono::seconds(1));
      pump_until([] { return true; });
      shot("onboarding-setting-up-done");
    }
    window_.reset();
    root_.reset();
  }
  ov()->setDark(false);
}

}  // namespace
}  // namespace ostravane_app
