// A node link end to end on a real X display (Xvfb): the app model over the
// library's core, signed in to the service double on loopback, opens the
// file's window through the desktop's AppWindows over a real WindowHost, on
// the link's tab, and that tab shows what the service holds. The test's
// thread is the main thread (the Qt event loop).

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_windows.hpp"
#include "ostravane_app_files/files_qml.hpp"
#include "ostravane_app_files/versions_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/window_host.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

// Qt's X11 platform needs the strict string check off: the program reruns
// itself without it before anything starts.
[[maybe_unused]] const bool relaunched =
    (ostravane_testing::relaunch_without_strict_string_checks(), true);

// LeakSanitizer looks this hook up by its exact name, hence the C linkage. Each "leak:" line drops
// the reports whose allocation stack names that library; a leak anywhere else still fails the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon\nleak:libX11\n";
}

namespace ostravane_app {
namespace {

using ostravane_kit::OstravaneLink;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

// The X display first, then the application on it.
QGuiApplication* application() {
  // The xcb platform connects to its display while the application object is being built, and Qt
  // aborts when it cannot. The display is therefore asked first, and a null result tells the
  // callers there is none.
  if (!ostravane_testing::XvfbDisplay::shared().running()) return nullptr;
  return ostravane_testing::qt_application<QGuiApplication>("xcb");
}

// Set up in the constructor's body and taken down by hand in the destructor, because several parts
// install themselves process-wide and the windows, the model and the provider must go in a fixed
// order.
class FileWindowEndToEnd : public ::testing::Test {
 protected:
  // The fixture holds a QQmlEngine as a member, built before the constructor's body runs. Qt wants
  // the application object to exist by then.
  static void SetUpTestSuite() { application(); }
  FileWindowEndToEnd() {
    if (application() == nullptr) return;
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    // The executor that was installed before is kept, so that the destructor can put it back for
    // whatever runs later in the process.
    before_ = ostravane_platform::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
    register_files_types();
    ostravane_platform::SymbolCatalog::install(engine_);
    // Every QML warning becomes a test failure with its own text. This is connected before any
    // window loads, so warnings from the first load count too; ADD_FAILURE lets the test run on.
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    host_ = ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
    window_host_ = std::make_unique<ostravane_platform::WindowHost>(engine_);
  }
  void SetUp() override {
    if (application() == nullptr) {
      GTEST_SKIP() << ostravane_testing::XvfbDisplay::shared().reason();
    }
  }
  // Goes from the users to what they use: windows, then the model, then the window host, the
  // provider and last the executor. The model's services hold a DesktopAppWindows made over
  // *window_host_, so the model has to go while the host still exists.
  ~FileWindowEndToEnd() override {
    if (main_ == nullptr) return;
    if (window_host_) {
      for (const auto& key : window_host_->keys()) window_host_->close(key);
    }
    // Objects released with deleteLater() would otherwise wait for a later turn of the event loop.
    // Sending the DeferredDelete events now deletes them while the model and the engine are still
    // there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model_.reset();
    pump_until([] { return true; });
    window_host_.reset();
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The model over the library's core at the double, with the desktop's
  // windows and the application's contents.
  AppModel& model() {
    // The address is a process-wide setting and is not among the arguments of library_services
    // below, so it is set before anything is built that could need it.
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(service_.base_url()).has_value());
    AppServices s =
        testing::library_services(main_, scheduler_, secrets_, prefs_, xdg_.root() / "core");
    s.windows = std::make_shared<DesktopAppWindows>(*window_host_);
    auto contents = std::make_shared<AppWindowContents>();
    contents->set_files({.core = nullptr,
                         .scheduler = scheduler_,
                         .pasteboard = std::make_shared<ostravane_platform::MemoryPasteboard>(),
                         .alerts = std::make_shared<ostravane_platform::ScriptedAlerts>(),
                         .file_panels = std::make_shared<ostravane_platform::ScriptedFilePanels>(),
                         .now_ms = {},
                         .parse_timecode = {}});
    s.contents = contents;
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    return *model_;
  }
  // Two steps in a fixed order for the same address: the code is asked for, then used. A refused
  // first step returns false without trying the second.
  bool sign_in(AppModel& m) {
    if (!testing::run_on_main(*main_, m.send_code("ada@example.com"))) return false;
    return testing::run_on_main(
        *main_, m.sign_in("ada@example.com", AuthRoutes::kCode, std::string("Ada")));
  }
  // Null while the window, its root object or the root's "info" is not there yet, so callers can
  // poll it. Ask again after each link rather than keeping the pointer, as the content may be
  // replaced.
  QObject* info_of(const std::string& key) {
    QQuickView* view = window_host_->window(key);
    if (view == nullptr || view->rootObject() == nullptr) return nullptr;
    return view->rootObject()->property("info").value<QObject*>();
  }

  // Members are built in this order and destroyed in reverse. The private home comes first,
  // because the secrets, the preferences and the core's folder are placed after it; the routes
  // need the service they are given.
  ostravane_testing::XdgHome xdg_;
  ostravane_testing::ServiceDouble service_;
  ostravane_testing::ApiRoutes routes_{service_};
  AuthRoutes auth_{service_, routes_};
  ostravane_testing::SpaceModel spaces_{service_, routes_};
  ostravane_testing::AccountRoutes account_{service_, routes_, spaces_};
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*ostravane_platform::Defaults::suite("file-window-e2e")};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  // Time on this scheduler moves only when a test advances it, and none here does. What the test
  // waits for must come without a timer of this scheduler.
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::ProviderHost> host_;
  // Declared before the window host, which is built over it, so that the engine outlives the host.
  QQmlEngine engine_;
  std::unique_ptr<ostravane_platform::WindowHost> window_host_;
  std::unique_ptr<AppModel> model_;
};

TEST_F(FileWindowEndToEnd, ANodeLinkOpensTheFilesWindowOnItsTab) {
  auto& m = model();
  ASSERT_TRUE(sign_in(m));
  // Signing in does not promise that the list of spaces has arrived, and the next line reads its
  // first element.
  ASSERT_TRUE(pump_until([&] { return !m.spaces().empty(); }));
  const std::string space = m.spaces()[0].id;
  // The file and its two versions are made on the service's side only. The pull below is what
  // brings them to the core, so it must come after them and before the link is handled.
  const std::string file = spaces_.create(space, spaces_.root(space), "Cut.mov");
  account_.add_version(space, file, {{"label", "Client cut"}});
  account_.add_version(space, file);
  ASSERT_TRUE(testing::run_on_main(*main_, m.session()->core().pull(space)).has_value());

  // The key depends on the file alone and not on the tab, which is how the second link below finds
  // the window already open.
  const std::string key = "info-" + file;
  m.handle(OstravaneLink{space, file, OstravaneLink::Action::versions}.url(), LinkOrigin::outside);
  ASSERT_TRUE(pump_until([&] { return info_of(key) != nullptr; }));
  QQuickView* view = window_host_->window(key);
  EXPECT_EQ(view->title(), "Cut.mov");
  EXPECT_TRUE(view->isVisible());
  // Never smaller than the window's content allows.
  EXPECT_EQ(view->minimumSize(), QSize(560, 420));
  EXPECT_GE(view->width(), 560);
  EXPECT_GE(view->height(), 420);
  QObject* info = info_of(key);
  EXPECT_EQ(info->property("tab").toString(), "versions");
  // The tab shows the service's two versions, the named one among them.
  QObject* tab = nullptr;
  // The method is called by name at run time. If the call fails, tab stays null, the cast gives
  // null as well, and the assertion below reports it.
  QMetaObject::invokeMethod(info, "tabModel", Q_RETURN_ARG(QObject*, tab),
                            Q_ARG(QString, "versions"));
  auto* versions = qobject_cast<VersionsModel*>(tab);
  ASSERT_NE(versions, nullptr);
  // The versions arrive after the tab's model exists, so the count is waited for; on a timeout the
  // model's own error is printed.
  ASSERT_TRUE(pump_until([&] { return versions->versions().size() == 2; }))
      << versions->error().toStdString();
  // Looks for the label in any position, so the order of the list does not matter. The other
  // version was added without a label.
  EXPECT_TRUE(std::ranges::any_of(versions->versions(), [](const auto& v) {
    return v.label == std::optional<std::string>("Client cut");
  }));

  // A second link for the open window: the same window, new content on the
  // new tab, the title kept.
  m.handle(OstravaneLink{space, file, OstravaneLink::Action::comments}.url(), LinkOrigin::outside);
  // Fetches "info" anew on every turn: the second link may have replaced the object, and the
  // earlier pointer could then be dangling.
  ASSERT_TRUE(pump_until([&] {
    QObject* now = info_of(key);
    return now != nullptr && now->property("tab").toString() == "comments";
  }));
  // Comparing the view's address shows that the window was reused; a new one under the same key
  // would differ.
  EXPECT_EQ(window_host_->window(key), view);
  EXPECT_EQ(window_host_->keys().size(), 1u);
  EXPECT_EQ(view->title(), "Cut.mov");
}

}  // namespace
}  // namespace ostravane_app
