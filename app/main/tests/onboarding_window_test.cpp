// The first-run window on a real X display (Xvfb, one process), as the
// application opens it: the model's open_onboarding over DesktopAppWindows
// on a WindowHost, its content the onboarding's root over the window's
// context, the core FakeCore. One window however often it is asked for;
// closing it forgets it, gives the accessory policy back and cancels a
// browser sign-in that waits; a replay signed in opens on the setting-up
// page.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "app_model_fixture.hpp"
#include "ostravane_app/app_windows.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_onboarding/onboarding_flow.hpp"
#include "ostravane_app_onboarding/onboarding_qml.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/window_host.hpp"
#include "ostravane_testing/desktop.hpp"

// Qt's X11 platform needs the strict string check off: the program reruns
// itself without it before anything starts.
[[maybe_unused]] const bool relaunched =
    (ostravane_testing::relaunch_without_strict_string_checks(), true);

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon\nleak:libX11\n";
}

namespace ostravane_app {
namespace {

QGuiApplication* application() {
  if (!ostravane_testing::XvfbDisplay::shared().running()) return nullptr;
  return ostravane_testing::qt_application<QGuiApplication>("xcb");
}

// Made before the model's fixture asks for an application of its own.
struct GuiFirst {
  QGuiApplication* gui_ = application();
};

class OnboardingWindowTest : private GuiFirst, public AppModelTest {
 protected:
  OnboardingWindowTest() {
    if (gui_ == nullptr) return;
    register_onboarding_types();
    ostravane_platform::SymbolCatalog::install(engine_);
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  void SetUp() override {
    if (gui_ == nullptr) GTEST_SKIP() << ostravane_testing::XvfbDisplay::shared().reason();
  }
  ~OnboardingWindowTest() override {
    for (const auto& key : host_.keys()) host_.close(key);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump_until([] { return true; });
    desktop_model_.reset();
    desktop_contents_->set_onboarding(nullptr);
    onboarding_.reset();
  }

  // A started model whose windows are the desktop's, signed in or not; the
  // post-sign-in chain left out.
  AppModel& desktop_model(bool signed_in) {
    signed_in_ = signed_in;
    AppServices s;
    s.main = main_;
    s.scheduler = scheduler_;
    s.core_maker = &maker_;
    s.token_store = [](const std::string&) {
      return std::make_shared<ostravane_kit::MemoryTokenStore>();
    };
    s.secrets = session_store_;
    s.prefs = prefs_;
    s.standard_prefs = standard_prefs_;
    s.data_directory = data_directory_;
    s.log_directory = xdg_.root() / "logs";
    s.now_ms = [this] { return now_ms_; };
    s.notifier = notifier_;
    s.workspace = workspace_;
    s.login_item = login_item_;
    s.make_hot_key = [this](std::function<void()>) {
      return std::make_unique<JournalHotKey>(hot_key_, journal_);
    };
    s.network = network_;
    s.search_index = index_;
    s.make_updater = [this](std::function<std::string()>) {
      return std::make_unique<RecordingUpdateChecker>(journal_);
    };
    s.command_line = cli_;
    s.permissions = permissions_;
    s.windows = desktop_windows_;
    s.contents = desktop_contents_;
    s.pasteboard = pasteboard_;
    s.screens = screens_;
    desktop_model_ = std::make_unique<AppModel>(std::move(s));
    desktop_model_->hooks.post_sign_in = [] { return noop(); };
    onboarding_ = std::make_unique<OnboardingContext>(*desktop_model_, prefs_, scheduler_);
    desktop_contents_->set_onboarding(onboarding_.get());
    desktop_model_->start();
    return *desktop_model_;
  }
  QQuickView* window() { return host_.window("onboarding"); }
  bool shown() {
    return pump_until([&] { return window() != nullptr && window()->isExposed(); });
  }

  QQmlEngine engine_;
  ostravane_platform::WindowHost host_{engine_};
  std::shared_ptr<DesktopAppWindows> desktop_windows_ = std::make_shared<DesktopAppWindows>(host_);
  std::shared_ptr<AppWindowContents> desktop_contents_ = std::make_shared<AppWindowContents>();
  std::unique_ptr<OnboardingContext> onboarding_;
  std::unique_ptr<AppModel> desktop_model_;
};

TEST_F(OnboardingWindowTest, OneWindowAndClosingItForgetsItAndCancelsTheWaiting) {
  auto& m = desktop_model(false);
  // Nobody signed in: the start opens the window.
  ASSERT_TRUE(shown());
  ASSERT_EQ(host_.keys(), std::vector<std::string>{"onboarding"});
  EXPECT_EQ(desktop_windows_->policy(), ActivationPolicy::regular);
  window()->close();  // as the person would
  ASSERT_TRUE(pump_until([&] { return !m.windows().contains("onboarding"); }));
  EXPECT_EQ(desktop_windows_->policy(), ActivationPolicy::accessory);
  EXPECT_TRUE(host_.keys().empty());

  // Asked for again: one fixed 1000 × 700 window on the welcome page, and
  // a second call brings that one forward.
  m.open_onboarding();
  ASSERT_TRUE(shown());
  QQuickView* view = window();
  EXPECT_EQ(view->size(), QSize(1000, 700));
  EXPECT_EQ(view->minimumSize(), QSize(1000, 700));
  EXPECT_EQ(view->maximumSize(), QSize(1000, 700));
  EXPECT_EQ(view->title(), "Welcome to Ostravane");
  ASSERT_NE(view->rootObject(), nullptr);
  auto* flow = view->rootObject()->property("flow").value<OnboardingFlow*>();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->page(), OnboardingFlow::Page::welcome);
  EXPECT_EQ(desktop_windows_->policy(), ActivationPolicy::regular);
  m.open_onboarding();
  pump_until([] { return true; });
  EXPECT_EQ(host_.keys(), std::vector<std::string>{"onboarding"});
  EXPECT_EQ(window(), view);
  EXPECT_TRUE(view->isVisible());

  // A browser sign-in waiting when the window closes: cancelled, and the
  // poll asks no more.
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
  flow->startBrowserSignIn();
  ASSERT_TRUE(pump_until([&] {
    return m.browser_sign_in().phase == BrowserSignIn::Phase::waiting &&
           core().ops.login_desktop_poll.count() == 1;
  }));
  view->close();
  ASSERT_TRUE(pump_until([&] { return !m.windows().contains("onboarding"); }));
  EXPECT_EQ(desktop_windows_->policy(), ActivationPolicy::accessory);
  EXPECT_EQ(m.browser_sign_in().phase, BrowserSignIn::Phase::idle);
  for (int i = 0; i < 3; ++i) {
    scheduler_->advance(AppModel::kBrowserPollPeriod);
    pump_until([] { return true; });
  }
  EXPECT_EQ(core().ops.login_desktop_poll.count(), 1u);
  core().ops.login_desktop_start.retire();
  core().ops.login_desktop_poll.retire();
}

TEST_F(OnboardingWindowTest, AReplaySignedInOpensOnTheSettingUpPage) {
  auto& m = desktop_model(true);
  pump_until([] { return true; });
  EXPECT_TRUE(host_.keys().empty());
  ASSERT_TRUE(prefs_.set_bool("onboarded", false).has_value());
  m.open_onboarding();
  ASSERT_TRUE(shown());
  ASSERT_NE(window()->rootObject(), nullptr);
  auto* flow = window()->rootObject()->property("flow").value<OnboardingFlow*>();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->page(), OnboardingFlow::Page::settingUp);
}

}  // namespace
}  // namespace ostravane_app
