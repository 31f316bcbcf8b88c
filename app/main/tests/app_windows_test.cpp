// The application's windows on the offscreen platform: DesktopAppWindows
// over a real WindowHost (open by key, front, replace, frame, close with
// will_close, a content without a source refused, the policy kept), and the
// settings window's content over the app model's fixture, and the Ask
// window as an outside link opens it.

#include "ostravane_app/app_windows.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "app_model_fixture.hpp"
#include "ostravane_app_ask/ask_chat_column.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_menus.hpp"
#include "ostravane_app_ask/ask_qml.hpp"
#include "ostravane_app_files/file_info_model.hpp"
#include "ostravane_app_files/files_qml.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_onboarding/onboarding_flow.hpp"
#include "ostravane_app_onboarding/onboarding_qml.hpp"
#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/window_host.hpp"

namespace ostravane_app {
namespace {

// Made before the model's fixture asks for an application of its own.
struct GuiFirst {
  // Null here makes the constructor stop early and SetUp skip the test, since these windows need a
  // GUI application and the process may have one of another kind.
  QGuiApplication* gui_ = ostravane_testing::qt_application<QGuiApplication>("offscreen");
};

// Bases are built in the order they are listed, so GuiFirst must stay ahead of AppModelTest.
// Swapped, the model's fixture would ask for its application first.
class AppWindowsTest : private GuiFirst, public AppModelTest {
 protected:
  AppWindowsTest() {
    // Returning here only leaves the setup undone; the test itself is skipped in SetUp, which runs
    // after the constructor.
    if (gui_ == nullptr) return;
    // The QML types have to be registered before the engine loads a window that imports them. The
    // Ask types are left to the one test that needs them.
    register_settings_types();
    register_files_types();
    register_onboarding_types();
    ostravane_platform::SymbolCatalog::install(engine_);
    // Any warning from the engine, such as a failed binding, fails the running test, even where no
    // expectation looks at the property concerned.
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    windows_under_test_.will_close = [this](const std::string& key) { closing_.push_back(key); };
  }
  void SetUp() override {
    if (gui_ == nullptr) GTEST_SKIP() << "needs a GUI application of its own process";
  }
  // The windows close in the destructor's body, while every member still exists: will_close
  // appends to closing_, which is the first member to be destroyed.
  ~AppWindowsTest() override { close_all(); }
  // Every window closed and its view gone (views go after their close).
  void close_all() {
    // Going through the host also closes windows opened by another DesktopAppWindows over the same
    // host, as in the Ask test.
    for (const auto& key : host_under_test_.keys()) host_under_test_.close(key);
    // Deferred deletions wait for an event loop to come round, and none runs here, so they are
    // delivered by hand. The null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The order of these members matters: the host holds the engine and the windows hold the host,
  // so each is built after what it uses and destroyed before it.
  QQmlEngine engine_;
  ostravane_platform::WindowHost host_under_test_{engine_};
  DesktopAppWindows windows_under_test_{host_under_test_};
  std::vector<std::string> closing_;
};

TEST_F(AppWindowsTest, OneWindowPerKeyWithItsFrameAndItsClosing) {
  // Declared in the test, so it dies before the fixture's own members; a window still showing it
  // then would be left with a dangling object.
  SettingsWindowModel settings(model(), {});
  AppWindowContents contents;
  EXPECT_TRUE(contents.settings().source.isEmpty());  // no model yet: no content
  contents.set_settings(&settings);
  auto content = contents.settings();
  content.size = QSize(900, 760);
  content.frame = QRect(40, 50, 900, 760);

  // A content still empty opens nothing.
  EXPECT_FALSE(windows_under_test_.open("onboarding", contents.welcome()));
  // A refused open leaves nothing behind: the key has no frame, as for a window that was not asked
  // for.
  EXPECT_FALSE(windows_under_test_.frame("onboarding"));

  ASSERT_TRUE(windows_under_test_.open("settings", content));
  EXPECT_FALSE(windows_under_test_.open("settings", content));  // brought forward instead
  EXPECT_TRUE(windows_under_test_.front("settings"));
  QQuickView* view = host_under_test_.window("settings");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->rootObject(), nullptr);
  // The content's properties reach the root object of the QML, and it is this very model that
  // arrives, not a copy.
  EXPECT_EQ(view->rootObject()->property("settings").value<QObject*>(), &settings);
  EXPECT_EQ(windows_under_test_.frame("settings"), QRect(40, 50, 900, 760));

  // The window follows the model's pane.
  model().open_settings(SettingsPane::about);
  // The events are processed once before the pane is read, so that a change delivered through the
  // queue has arrived.
  QCoreApplication::processEvents();
  EXPECT_EQ(settings.pane_text(), "about");

  // A fixed-size window cannot be resized.
  WindowContent fixed = content;
  // The copy still carries the 900 by 760 frame of the settings window; without it the 400 by 300
  // size below decides.
  fixed.frame.reset();
  fixed.size = QSize(400, 300);
  fixed.resizable = false;
  ASSERT_TRUE(windows_under_test_.open("fixed", fixed));
  EXPECT_EQ(host_under_test_.window("fixed")->maximumSize(), QSize(400, 300));
  EXPECT_EQ(host_under_test_.window("fixed")->minimumSize(), QSize(400, 300));
  // The welcome content has no source yet, so replacing with it is refused. The window stays open,
  // as its close is still told below.
  EXPECT_FALSE(windows_under_test_.replace("fixed", contents.welcome()));

  windows_under_test_.close("fixed");
  view->close();  // as the person would
  // Closing by key and closing the view itself are both told, once each and in order. The refused
  // open and replace above added no entry.
  EXPECT_EQ(closing_, (std::vector<std::string>{"fixed", "settings"}));
  EXPECT_FALSE(windows_under_test_.front("settings"));

  windows_under_test_.set_policy(ActivationPolicy::regular);
  EXPECT_EQ(windows_under_test_.policy(), ActivationPolicy::regular);
  close_all();  // before the model they show
}

TEST_F(AppWindowsTest, AFileWindowShowsItsTabAndItsModelGoesWithItsContent) {
  AppWindowContents contents;
  auto core = std::make_shared<FakeCore>();
  // The same arguments serve the info, offline and preview windows; only the tab is changed,
  // before the replacement.
  NodeWindowArgs args{core, "sp", "f1", "clip.mov", InfoTab::comments, false};
  contents.set_files({});
  const auto content = contents.info(args);
  EXPECT_EQ(content.minimum, QSize(560, 420));
  ASSERT_TRUE(windows_under_test_.open("info-f1", content));
  QQuickView* view = host_under_test_.window("info-f1");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->rootObject(), nullptr);
  // A QPointer turns null when its object is destroyed, which is how the test sees the model go
  // without owning it.
  QPointer<QObject> first = view->rootObject()->property("info").value<QObject*>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->property("tab").toString(), "comments");

  // A second link: new content on its own tab; the first model goes with
  // the content it was made for.
  args.tab = InfoTab::share;
  // Replacing keeps the window: the same view is used afterwards, but its root object is new and
  // must be fetched again.
  ASSERT_TRUE(windows_under_test_.replace("info-f1", contents.info(args)));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(view->rootObject(), nullptr);
  QPointer<QObject> second = view->rootObject()->property("info").value<QObject*>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->property("tab").toString(), "share");
  // Waited for instead of checked at once, as the model may be let go in a later turn than the
  // root object that showed it.
  EXPECT_TRUE(pump_until([&] { return first.isNull(); }));
  close_all();
  EXPECT_TRUE(pump_until([&] { return second.isNull(); }));

  // The offline window alike.
  ASSERT_TRUE(windows_under_test_.open("offline-f1", contents.offline(args)));
  // The earlier view was deleted by close_all, so the pointer has to be taken anew for each
  // window.
  view = host_under_test_.window("offline-f1");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->rootObject(), nullptr);
  QPointer<QObject> offline = view->rootObject()->property("offline").value<QObject*>();
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->property("addingUp").toString().toStdString(),
            "Adding up \u201cclip.mov\u201d\u2026");
  close_all();
  EXPECT_TRUE(pump_until([&] { return offline.isNull(); }));

  // The preview window alike; a stream that can't be had reads so.
  const auto preview_content = contents.preview(args);
  EXPECT_EQ(preview_content.minimum, QSize(480, 270));
  ASSERT_TRUE(windows_under_test_.open("preview-f1", preview_content));
  view = host_under_test_.window("preview-f1");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->rootObject(), nullptr);
  QPointer<QObject> preview = view->rootObject()->property("preview").value<QObject*>();
  ASSERT_NE(preview, nullptr);
  // The failure is set after the window has opened, so it is waited for. Only the start of the
  // text is compared; the rest is the reason given.
  EXPECT_TRUE(pump_until([&] {
    return preview->property("failure").toString().startsWith("Couldn't open a preview: ");
  }));
  close_all();
  EXPECT_TRUE(pump_until([&] { return preview.isNull(); }));
  // The core is retired last, once all the models made from it are seen to be gone.
  core->retire();
}

TEST_F(AppWindowsTest, TheFirstRunWindow) {
  // Signed in with onboarding unfinished, as a replay: the setting-up page
  // at once.
  auto& m = started(true);
  OnboardingContext onboarding(m, prefs_, scheduler_);
  AppWindowContents contents;
  contents.set_onboarding(&onboarding);
  WindowContent content = contents.welcome();
  EXPECT_EQ(content.properties.value("page").toInt(), 0);
  EXPECT_TRUE(content.properties.value("forward").toBool());
  // As the model opens it.
  content.size = QSize(1000, 700);
  content.resizable = false;
  ASSERT_TRUE(windows_under_test_.open("onboarding", content));
  EXPECT_FALSE(windows_under_test_.open("onboarding", content));  // brought forward instead
  QQuickView* view = host_under_test_.window("onboarding");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(1000, 700));
  EXPECT_EQ(view->maximumSize(), QSize(1000, 700));
  ASSERT_NE(view->rootObject(), nullptr);
  // The cast gives null both when the property is missing and when it holds another type, so the
  // check below covers the two.
  auto* flow = view->rootObject()->property("flow").value<OnboardingFlow*>();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->page(), OnboardingFlow::Page::settingUp);

  // Closing it is told, as the model forgets it by.
  view->close();
  EXPECT_EQ(closing_, std::vector<std::string>{"onboarding"});
  EXPECT_FALSE(windows_under_test_.front("onboarding"));
  // The view's deletion is still pending after its close; it is run here, before the contents and
  // the onboarding context it shows go out of scope.
  close_all();
}

// The chat's seams with nothing on this machine: no agent, no key, and
// every turn counted (none should start).
class NoAgents final : public AskAgents {
 public:
  std::optional<std::string> locate(LocalAgent::Kind) override { return std::nullopt; }
  std::optional<bool> is_signed_in(LocalAgent::Kind, const std::string&) override {
    return std::nullopt;
  }
  AskResult<void> open_sign_in(LocalAgent::Kind, const std::string&) override { return {}; }
  void forget_session(const AskThread&) override {}
};
class NoKeys final : public AskKeys {
 public:
  bool has_key(AIKeys::Provider) override { return false; }
  std::string model(AIKeys::Provider) override { return {}; }
};
// Stands in for the engine that answers a question: a turn only raises the count and ends without
// a thread.
class CountedTurns final : public AskTurns {
 public:
  boost::asio::awaitable<AskEngine::RunResult> run(AskSource, std::vector<AskTurnMessage>,
                                                   std::optional<AskThread>, AskScope, AppModel*,
                                                   std::shared_ptr<ostravane_bindings::FfiCancel>,
                                                   AskSink) override {
    // A coroutine's body starts when it is awaited or spawned, not when it is called, so this
    // counts turns that really ran.
    ++runs;
    co_return std::optional<AskThread>{};
  }
  int runs = 0;
};

TEST_F(AppWindowsTest, AnOutsideAskLinkOpensTheAskWindowWithItsQuestionInTheDraft) {
  register_ask_types();
  // Kept by the test as well as by the chat, so that the count can be read at the end.
  auto turns = std::make_shared<CountedTurns>();
  auto chat = std::make_shared<AskChatModel>(AskChatServices{
      .agents = std::make_shared<NoAgents>(),
      .keys = std::make_shared<NoKeys>(),
      .events = nullptr,
      .beep = nullptr,
      .scheduler = scheduler_,
      .main = main_,
      .now = {},
      .make_id = {},
      .defaults = std::nullopt,
      .folder = xdg_.root() / "Conversations",
      .turns = turns,
      .make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); }});
  // The model takes shared ownership of its windows, so they are made apart from the fixture's
  // own, over the same host. The fixture's closing_ does not hear of them.
  auto windows = std::make_shared<DesktopAppWindows>(host_under_test_);
  auto contents = std::make_shared<AppWindowContents>();
  AppServices s;
  s.main = main_;
  s.scheduler = scheduler_;
  s.core_maker = &maker_;
  s.token_store = [](const std::string&) {
    return std::make_shared<ostravane_kit::MemoryTokenStore>();
  };
  s.prefs = prefs_;
  s.standard_prefs = standard_prefs_;
  s.data_directory = data_directory_;
  s.log_directory = xdg_.root() / "logs";
  s.workspace = workspace_;
  s.windows = windows;
  s.contents = contents;
  s.ask = chat;
  // The services are moved into the model, so s is spent from here on; the test goes on through
  // its own pointers to the chat and the contents.
  AppModel app(std::move(s));
  // The chat is among the services the model is built from, so it can only be told of the model
  // afterwards.
  chat->attach(app);
  ChatListModel list(*chat);
  ChatColumnModel column(*chat, app, scheduler_);
  AskMenusModel menus(*chat, app, *workspace_);
  // These are plain pointers to objects of this test, set before the link is handled because
  // opening the window reads them.
  contents->set_ask({.chat = chat.get(),
                     .files = nullptr,
                     .cache = nullptr,
                     .list = &list,
                     .column = &column,
                     .menus = &menus});

  app.handle(QUrl("ostravane://ask?q=hello"), LinkOrigin::outside);
  // The window may open in a later turn than the call that handles the link, hence the wait.
  EXPECT_TRUE(pump_until([&] { return host_under_test_.window("ask") != nullptr; }));
  QQuickView* view = host_under_test_.window("ask");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->rootObject(), nullptr);
  EXPECT_EQ(view->rootObject()->property("list").value<QObject*>(), &list);
  EXPECT_EQ(chat->draft(), "hello");
  // A turn started by mistake would count only once its coroutine ran, so the count is read after
  // these rounds and not as soon as the window appears.
  for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  EXPECT_EQ(turns->runs, 0);
  ASSERT_NE(chat->current(), nullptr);
  // The question is in the draft alone: the current chat exists, but nothing has been added to it.
  EXPECT_TRUE(chat->current()->messages.empty());
  // The window is titled as the list says, at least 760 by 520.
  EXPECT_EQ(view->title(), list.windowTitle());
  EXPECT_EQ(view->minimumSize(), QSize(760, 520));
  // The list, column and menus are destroyed as the test returns, ahead of the fixture's own
  // closing, so the window showing them has to go first.
  close_all();
}

}  // namespace
}  // namespace ostravane_app
