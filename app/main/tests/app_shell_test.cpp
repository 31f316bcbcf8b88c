// The application's logic without a display: the tray icon's table and how
// it follows the model, the delegate over the model with FakeCore (start-up
// order, links, reopen, opened search results), the update banner, the
// appearance, and the installed desktop entry.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <fstream>
#include <sstream>

#include "app_model_fixture.hpp"
#include "ostravane_app/app_delegate.hpp"
#include "ostravane_app/desktop_app.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/menu_bar_icon.hpp"
#include "ostravane_app/update_banner_model.hpp"
#include "ostravane_app_settings/app_appearance.hpp"
#include "ostravane_platform/symbol_catalog.hpp"

// The sound server's client library (Qt Multimedia's audio devices, which
// the preview window's view loads) keeps its context to the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libpulse.so\n";
}

namespace ostravane_app {
namespace {

using ostravane_kit::SyncState;

// ---- The tray icon ----------------------------------------------------------

TEST(MenuBarIconTest, EveryStateWithAndWithoutUnreadNotifications) {
  const std::string xmark = "externaldrive.badge.xmark";
  const std::string bang = "externaldrive.badge.exclamationmark";
  const std::string minus = "externaldrive.badge.minus";
  const std::string turning = "arrow.triangle.2.circlepath";
  struct Case {
    SyncState state;
    std::optional<std::string> quiet;   // no unread notification
    std::optional<std::string> unread;  // three unread
    bool busy;
  };
  const Case cases[] = {
      {SyncState::server_unreachable("gone"), xmark, xmark, false},
      {SyncState::failed(2), bang, bang, false},
      {SyncState::paused(3), minus, minus, false},
      {SyncState::uploading(1), turning, turning, true},
      {SyncState::downloading(4), turning, turning, true},
      {SyncState::offline(), xmark, xmark, false},
      {SyncState::signed_out(), std::nullopt, bang, false},
      {SyncState::connecting(), std::nullopt, bang, false},
      {SyncState::up_to_date(), std::nullopt, bang, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.title());
    EXPECT_EQ(menu_bar_icon(c.state, 0, false), (MenuBarIcon{c.quiet, c.busy}));
    EXPECT_EQ(menu_bar_icon(c.state, 3, false), (MenuBarIcon{c.unread, c.busy}));
    // Reduced motion stills the symbol and changes nothing else.
    EXPECT_EQ(menu_bar_icon(c.state, 0, true), (MenuBarIcon{c.quiet, false}));
  }
  // No symbol: the application's own mark, still.
  const auto none = menu_bar_icon(SyncState::signed_out(), 0, false);
  EXPECT_EQ(none.image(), "MenuBarIcon");
  EXPECT_EQ(menu_bar_icon(SyncState::up_to_date(), 1, false).image(), bang);
}

class ShellTest : public AppModelTest {
 protected:
  static FfiNotification notification(std::string id, bool read) {
    FfiNotification n;
    n.id = std::move(id);
    n.kind = "other";
    n.read = read;
    return n;
  }
};

TEST_F(ShellTest, TheIconFollowsTheModelAndTheMotionPreference) {
  std::vector<MenuBarIcon> shown;
  AppModel& m = started(true);
  MenuBarIconFollower follower(m, prefs_, [&](const MenuBarIcon& icon) { shown.push_back(icon); });
  // The current icon at once: connecting, nothing unread.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back().image(), "MenuBarIcon");

  // A read notification changes nothing; an unread one badges the icon.
  m.set_notifications({notification("n1", true)});
  EXPECT_EQ(shown.size(), 1u);
  m.set_notifications({notification("n1", true), notification("n2", false)});
  EXPECT_EQ(shown.back(), (MenuBarIcon{"externaldrive.badge.exclamationmark", false}));

  // An upload turns the icon on the next status tick.
  transfers_ = std::vector<FfiTransfer>{transfer("t1", 10)};
  status_ = status("connected");
  m.refresh_status();
  EXPECT_EQ(shown.back(), (MenuBarIcon{"arrow.triangle.2.circlepath", true}));

  // With reduced motion the next published change stills it.
  ASSERT_TRUE(prefs_.set_bool(MenuBarIconFollower::kReduceLogoMotion, true).has_value());
  Q_EMIT m.preferencesChanged();
  EXPECT_EQ(shown.back(), (MenuBarIcon{"arrow.triangle.2.circlepath", false}));

  // Signed out with nothing unread: the mark again.
  m.set_notifications({});
  m.set_user(std::nullopt);
  m.refresh_status();
  EXPECT_EQ(shown.back(), (MenuBarIcon{std::nullopt, false}));
  EXPECT_EQ(follower.icon(), shown.back());
}

// ---- The delegate -----------------------------------------------------------

// The main executor, counting the tasks posted to it.
class CountingMain final : public ostravane_platform::MainExecutor {
 public:
  explicit CountingMain(std::shared_ptr<ostravane_platform::MainExecutor> inner)
      : inner_(std::move(inner)) {}
  void post(Task task) override {
    ++posts;
    inner_->post(std::move(task));
  }
  bool is_current() const override { return inner_->is_current(); }
  int posts = 0;

 private:
  std::shared_ptr<ostravane_platform::MainExecutor> inner_;
};

class DelegateTest : public ShellTest {
 protected:
  AppDelegate& delegate() {
    if (!delegate_) {
      delegate_ = std::make_unique<AppDelegate>(AppDelegate::Parts{
          .model = &model(),
          .clipboard = clipboard_,
          .apply_appearance = [this] { note(journal_, "appearance"); },
          .main = counting_,
      });
    }
    return *delegate_;
  }
  // Runs what was posted so far.
  void turn() {
    bool done = false;
    main_->post([&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
  }

  std::shared_ptr<MemoryClipboardHistory> clipboard_ = std::make_shared<MemoryClipboardHistory>();
  std::shared_ptr<CountingMain> counting_ = std::make_shared<CountingMain>(main_);
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(DelegateTest, StartUpRunsInALaterTurnInOrder) {
  signed_in_ = false;
  model().hooks.post_sign_in = [] { return noop(); };
  clipboard_->on_start = [this] { note(journal_, "clipboard.start"); };
  delegate().application_did_finish_launching();
  // Nothing before the launch has returned.
  EXPECT_TRUE(journal_->empty());
  EXPECT_FALSE(model().started());
  turn();
  EXPECT_TRUE(model().started());
  EXPECT_EQ(counting_->posts, 1);
  ASSERT_GE(journal_->size(), 3u);
  EXPECT_EQ(journal_->front(), "appearance");
  EXPECT_EQ(journal_->back(), "clipboard.start");
  // The model's own start ran between them (its login item, its index...).
  EXPECT_NE(std::ranges::find(*journal_, "index.connect"), journal_->end());
  EXPECT_EQ(clipboard_->starts, 1);
}

TEST_F(DelegateTest, LinksAreRoutedInOrderInOneTaskFromOutside) {
  started(true);
  delegate().application_open_urls(
      {QUrl("ostravane://ask?q=first"), QUrl("ostravane://ask?q=second")});
  EXPECT_TRUE(journal_->empty());
  turn();
  EXPECT_EQ(counting_->posts, 1);
  // From outside a question waits in the field: it is never sent.
  std::vector<std::string> drafts;
  for (const auto& entry : *journal_) {
    if (entry.starts_with("ask.draft") || entry.starts_with("ask.send")) drafts.push_back(entry);
  }
  EXPECT_EQ(drafts, (std::vector<std::string>{"ask.draft first", "ask.draft second"}));
}

TEST_F(DelegateTest, AReopenOpensNoWindowOfItsOwn) {
  started(true);
  model().open_settings(std::nullopt);
  const auto opened = windows_->opened.size();
  const auto fronted = windows_->fronted.size();
  EXPECT_FALSE(delegate().application_should_handle_reopen());
  turn();
  // The open window comes forward; nothing opens, not even the launcher.
  EXPECT_EQ(windows_->opened.size(), opened);
  ASSERT_EQ(windows_->fronted.size(), fronted + 1);
  EXPECT_EQ(windows_->fronted.back(), "settings");
  EXPECT_EQ(panel_, nullptr);

  // With no window open the launcher shows; still no window.
  windows_->close("settings");
  EXPECT_FALSE(delegate().application_should_handle_reopen());
  turn();
  EXPECT_EQ(windows_->opened.size(), opened);
  ASSERT_NE(panel_, nullptr);
  EXPECT_EQ(panel_->shows, 1);
}

TEST_F(DelegateTest, OnlyASearchResultNamingASpaceAndANodeIsTaken) {
  AppModel& m = started(true);
  const std::string result = SearchIndex::kResultActivity;
  const std::string key = SearchIndex::kItemIdentifier;
  struct Case {
    UserActivity activity;
    bool taken;
  };
  const Case cases[] = {
      {{"another.activity", {{key, "sp_9.n_1"}}}, false},
      {{result, {}}, false},
      {{result, {{"other", "sp_9.n_1"}}}, false},
      {{result, {{key, "sp_9"}}}, false},
      {{result, {{key, "sp_9."}}}, false},
      {{result, {{key, "..."}}}, false},
      {{result, {{key, "sp_9.n_1"}}}, true},
      {{result, {{key, ".sp_9.n.1"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activity.type + " " + ::testing::PrintToString(c.activity.user_info));
    m.set_spaces({space("sp_1")});
    EXPECT_EQ(delegate().application_continue_user_activity(c.activity), c.taken);
    // Taken, it was revealed at once: sp_9 is not a space of this machine.
    EXPECT_EQ(m.last_error().has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
      scheduler_->advance(AppModel::kErrorLine);
    }
  }
  EXPECT_EQ(counting_->posts, 0);
}

// ---- The update banner ----------------------------------------------------------

TEST(UpdateBannerTest, NothingUntilAReleaseIsOnOffer) {
  RecordingUpdateChecker updater;
  UpdateBannerModel banner(updater);
  QSignalSpy changed(&banner, &UpdateBannerModel::changed);
  EXPECT_FALSE(banner.shown());
  EXPECT_TRUE(banner.title().isEmpty());
  banner.update();
  EXPECT_EQ(updater.updates, 0);

  updater.offer(UpdateRelease{.version = "2.1", .notes = "Faster uploads", .update = true});
  EXPECT_EQ(changed.size(), 1);
  EXPECT_TRUE(banner.shown());
  EXPECT_EQ(banner.title(), "Ostravane 2.1 is available");
  EXPECT_EQ(banner.symbol(), "arrow.down.circle");
  EXPECT_EQ(banner.notes(), "Faster uploads");
  banner.update();
  EXPECT_EQ(updater.updates, 1);

  updater.offer(UpdateRelease{.version = "3.0", .update = true, .required = true});
  EXPECT_TRUE(banner.required());
  EXPECT_EQ(banner.title(), "Ostravane 3.0 is required");
  EXPECT_EQ(banner.symbol(), "exclamationmark.arrow.circlepath");
  // The same offer again is no change.
  updater.offer(UpdateRelease{.version = "3.0", .update = true, .required = true});
  EXPECT_EQ(changed.size(), 2);
  updater.offer(std::nullopt);
  EXPECT_FALSE(banner.shown());
}

// ---- The appearance ---------------------------------------------------------------

TEST(AppAppearanceTest, LightDarkOrFollowTheDesktop) {
  ostravane_testing::qt_application();
  ostravane_testing::XdgHome home;
  Prefs prefs(*ostravane_platform::Defaults::suite("appearance-test"));
  DesignPalette palette;
  QSignalSpy changed(&palette, &DesignPalette::changed);
  const bool desktop_dark = palette.dark();
  struct Case {
    std::optional<std::string> stored;
    Appearance appearance;
  };
  const Case cases[] = {
      {"dark", Appearance::dark},     {"light", Appearance::light},
      {"system", Appearance::follow}, {"Dark", Appearance::follow},
      {"dark", Appearance::dark},     {std::nullopt, Appearance::follow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    ASSERT_TRUE((c.stored ? prefs.set_string(AppAppearance::kKey, *c.stored)
                          : prefs.remove(AppAppearance::kKey))
                    .has_value());
    AppAppearance::apply(prefs, [] { return std::optional<bool>(); });
    EXPECT_EQ(DesignPalette::appearance(), c.appearance);
    EXPECT_EQ(palette.dark(),
              c.appearance == Appearance::follow ? desktop_dark : c.appearance == Appearance::dark);
  }
  // Each change of appearance was told to the palette.
  EXPECT_EQ(changed.size(), 5);
  // Following the desktop: its stated preference, either way; none again
  // gives the palette's own colours.
  for (const std::optional<bool> preference :
       {std::optional(!desktop_dark), std::optional(desktop_dark), std::optional<bool>()}) {
    AppAppearance::apply(prefs, [&] { return preference; });
    EXPECT_EQ(palette.dark(), preference.value_or(desktop_dark));
  }
  // A palette's own choice still wins.
  ASSERT_TRUE(prefs.set_string(AppAppearance::kKey, "dark").has_value());
  AppAppearance::apply(prefs, [] { return std::optional(false); });
  palette.setDark(false);
  EXPECT_FALSE(palette.dark());
  DesignPalette::set_appearance(Appearance::follow);
}

// ---- The shell -------------------------------------------------------------------

// The session's core holds the main executor past the shell's end: what is
// still queued on it goes with the shell, unrun, while the application
// object lives. (Left for the application object's end, a task holding
// the last reference to the session deletes QObjects there with the event
// queue locked, and the quit never ends.)
TEST(DesktopAppTest, ItsEndTakesWhatIsQueuedOnTheMainExecutor) {
  ostravane_testing::qt_application();
  const auto before = ostravane_platform::MainExecutor::install(nullptr);
  auto shell = std::make_unique<DesktopApp>();
  const auto main = ostravane_platform::MainExecutor::main();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = held;
  bool ran = false;
  main->post([held = std::move(held), &ran] { ran = true; });
  shell.reset();
  EXPECT_TRUE(watched.expired());
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  ostravane_platform::MainExecutor::install(before);
}

// ---- The desktop entry -----------------------------------------------------------

TEST(DesktopEntryTest, HandlesOstravaneLinksWithTheInstalledProgram) {
  std::ifstream file(OSTRAVANE_DESKTOP_ENTRY);
  ASSERT_TRUE(file);
  std::map<std::string, std::string> keys;
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "[Desktop Entry]");
  while (std::getline(file, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/ostravane;");
  // The program the install puts on the path, given one link at a time.
  const auto program = std::filesystem::path(OSTRAVANE_DESKTOP).filename().string();
  EXPECT_EQ(keys["Exec"], program + " %u");
}

}  // namespace
}  // namespace ostravane_app
