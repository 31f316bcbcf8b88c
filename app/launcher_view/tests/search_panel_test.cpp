// The launcher's panel offscreen, with the manual scheduler, the recording
// workspace, fixed screens and the in-memory search model: going back to
// the first page after a pause, the application it acts on, where it
// shows, its keys, and hiding. Under Xvfb, a window row arranges another
// application's window through the X11 window system.

#include "ostravane_app_launcher_view/search_panel.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QWindow>

#include "launcher_view_support.hpp"
#include "ostravane_app/window_layout.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/x11_clients.hpp"

namespace ostravane_app::testing {
namespace {

using Kind = LauncherRoute::Kind;
using ostravane_platform::RunningApp;
using ostravane_platform::ScreenInfo;
using ostravane_testing::pump_until;
using namespace std::chrono_literals;
namespace sp = search_panel;

// Builds one SearchPanel over the base fixture's app, fakes and scheduler, so a test sets up a
// fake, calls the panel and reads the outcome from the model or the fakes' records. The fakes
// outlive the panel: after panel_.reset() the next call to panel() or model() builds a fresh one
// over the same preferences, query and clock.
class PanelTest : public LauncherViewTest {
 protected:
  ~PanelTest() override { panel_.reset(); }

  // Built on first use, so that a test can set preferences or screens before the panel exists. The
  // own_pid of 1000 is what the target application test uses to stand for this application.
  SearchPanel& panel() {
    if (!panel_) {
      panel_ = std::make_unique<SearchPanel>(
          app(), SearchPanelServices{.launcher = {.search = search_,
                                                  .clipboard = clipboard_,
                                                  .arranger = arranger_,
                                                  .alerts = alerts_,
                                                  .file_panels = file_panels_,
                                                  .pasteboard = pasteboard_,
                                                  .workspace = workspace_,
                                                  .prefs = prefs_,
                                                  .scheduler = scheduler_},
                                     .screens = screens_,
                                     .own_pid = 1000});
    }
    return *panel_;
  }
  // Builds the panel too if there is none yet. The reference is good only until panel_ is reset.
  LauncherModel& model() { return *panel().launcher(); }

  // A page away from the first: a route, a query, a selection.
  void wander() {
    // The selection of 1 is read again by the pause test, to tell a page that was kept from one
    // that was rebuilt.
    model().show(LauncherRoute::of(Kind::windows));
    search_->set_query("half");
    model().set_selected(1);
  }
  // All three must hold: the root route, nothing stacked on it, and an empty query. A pop that
  // left the typed text behind would fail here.
  bool on_first_page() {
    return model().route().kind == Kind::root && model().routes().size() == 1 &&
           search_->query().empty();
  }

  // Hides the member of the same name in LauncherTest, which has to be written
  // LauncherTest::panel_ where the recording panel is meant.
  std::unique_ptr<SearchPanel> panel_;
};

TEST_F(PanelTest, BackToTheFirstPageAfterAPause) {
  struct Case {
    std::string name;
    std::optional<std::string> setting;  // a number, or text that is none
    std::chrono::seconds hidden;
    bool pops;
  };
  // 89 s and 91 s bracket a default pause of 90 s. A setting of 0 pops even when no time has
  // passed, a negative one keeps the page however long the panel was hidden, and text that is no
  // number counts as the default.
  const std::vector<Case> cases{
      {"default, 89 s", std::nullopt, 89s, false},
      {"default, 91 s", std::nullopt, 91s, true},
      {"0", "0", 0s, true},
      {"-1", "-1", 10000s, false},
      {"not a number", "soon", 91s, true},
      {"not a number, 89 s", "soon", 89s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)prefs_.remove("launcherPopToRoot");
    // Without a setting the key stays absent after the remove above, which is the default case.
    // "soon" is stored as a string, because std::stod would throw on it.
    if (c.setting) {
      if (*c.setting == "soon") {
        (void)prefs_.set_string("launcherPopToRoot", "soon");
      } else {
        (void)prefs_.set_number("launcherPopToRoot", std::stod(*c.setting));
      }
    }
    panel().show();
    wander();
    // Hiding starts the pause, on the manual scheduler's clock. Advancing that clock then stands
    // in for the wait, so even the 10000 s case takes no real time.
    panel().order_out();
    scheduler_->advance(c.hidden);
    panel().show();
    EXPECT_EQ(on_first_page(), c.pops);
    if (!c.pops) {
      EXPECT_EQ(model().selected(), 1);
    }
    panel().order_out();
    // A new panel for each case, so that no hiding time or route is carried over into the next
    // one.
    panel_.reset();
  }
}

TEST_F(PanelTest, TheFirstShowAndASecondHide) {
  (void)prefs_.set_number("launcherPopToRoot", 0);
  // With the setting at 0 any earlier hiding would pop the page. The panel has never been hidden
  // here, so its first show must keep the route and the query set beforehand.
  wander();
  panel().show();
  EXPECT_FALSE(on_first_page());
  panel().order_out();
  const auto hidden = panel().hidden_at();
  ASSERT_TRUE(hidden);
  scheduler_->advance(5s);
  // Hiding a panel that is already hidden must not restart the pause: the time of the first hiding
  // stays, although the clock has moved on by 5 s.
  panel().order_out();
  EXPECT_EQ(panel().hidden_at(), hidden);
}

TEST_F(PanelTest, TheApplicationItActsOn) {
  workspace_->frontmost = RunningApp{.pid = 42, .window = 7, .name = "Editor"};
  panel().show();
  EXPECT_EQ(model().target_app()->name, "Editor");
  panel().order_out();
  // With this application in front, the earlier target stays.
  workspace_->frontmost = RunningApp{.pid = 1000, .window = 9, .name = "Ostravane"};
  panel().show();
  EXPECT_EQ(model().target_app()->name, "Editor");
  panel().order_out();
  // A pid of 0 is another application.
  workspace_->frontmost = RunningApp{.pid = 0, .window = 3, .name = "Unknown"};
  panel().show();
  EXPECT_EQ(model().target_app()->name, "Unknown");
}

TEST(PanelPlacement, Origins) {
  // Here y grows upwards. x = 720 - 384 = 336. y is the visible middle less half the height,
  // raised by 6 % of the visible height: 437.5 - 320 + 52.5 = 170, below the limit of 875 - 640 =
  // 235. In the next check the same sum gives 60, so the limit of 875 - 860 = 15 wins.
  EXPECT_EQ(sp::origin({0, 0, 1440, 900}, {0, 0, 1440, 875}, {768, 640}), QPointF(336, 170));
  // Taller than the room: its top on the visible frame's top.
  EXPECT_EQ(sp::origin({0, 0, 1440, 900}, {0, 0, 1440, 875}, {768, 860}), QPointF(336, 15));
  // Two screens side by side, the pointer on the right one: centred on its
  // full frame, placed by its visible frame (top-left coordinates here).
  const std::vector<ScreenInfo> two{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 1},
                                    {{1440, 0, 1920, 1080}, {1440, 30, 1920, 1050}, 1}};
  const auto right = sp::placement(two, {2000, 500}, {768, 640});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->x(), 1440 + 960 - 384);
  // V in the screens' coordinates: (1440, -180, 1920, 1050); y = min(-180 +
  // 525 - 320 + 63, -180 + 1050 - 640) = 88 → top 900 - (88 + 640) = 172.
  EXPECT_EQ(right->y(), 172);
  // No screen under the pointer: the primary.
  const auto away = sp::placement(two, {-5000, -5000}, {768, 640});
  ASSERT_TRUE(away);
  EXPECT_EQ(away->x(), 336);
  // With no screens at all there is no primary to fall back on, so the result is empty instead of
  // a made-up point.
  EXPECT_FALSE(sp::placement({}, {0, 0}, {768, 640}));
  // For the window layouts: the screens' coordinates, the primary the main
  // one.
  const auto layout = sp::layout_screens(two);
  ASSERT_EQ(layout.size(), 2u);
  // Turned over on the primary's height of 900: y = 900 - (0 + 875) = 25. The second screen's
  // frame becomes 900 - (0 + 1080) = -180, below the primary's lower edge.
  EXPECT_EQ(layout[0].visible, QRectF(0, 25, 1440, 875));
  EXPECT_TRUE(layout[0].main);
  EXPECT_EQ(layout[1].frame, QRectF(1440, -180, 1920, 1080));
  EXPECT_FALSE(layout[1].main);
}

TEST_F(PanelTest, ShowsOnThePointersScreenWithItsFittingSize) {
  screens_->screens = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 1}};
  screens_->pointer_at = {100, 100};
  panel().show();
  ASSERT_NE(panel().content(), nullptr);
  EXPECT_EQ(panel().window()->width(), 768);
  EXPECT_TRUE(panel().visible());
  // The same centring as in the placement test: (1440 - 768) / 2 = 336.
  EXPECT_EQ(panel().window()->x(), 336);
  EXPECT_EQ(model().focus_tick(), 1);
  EXPECT_TRUE(panel().filtering());
}

// ---- Keys ------------------------------------------------------------------------

sp::KeyPress key(int qt, bool ctrl = false) { return {qt, 0, ctrl}; }

TEST(PanelKeys, DecodedByPositionElseByQtKey) {
  struct Case {
    sp::KeyPress press;
    sp::Key key;
    int digit;
  };
  // A scan code other than 0 decides by itself, even when it is unknown: 200 with Qt::Key_Down
  // gives other and does not fall back to the Qt key. Only a scan code of 0 lets the Qt key count.
  const std::vector<Case> cases{
      {{Qt::Key_A, 116, false}, sp::Key::down, 0},  // the position wins
      {{0, 104, false}, sp::Key::ret, 0},           // keypad Enter
      {{0, 23, false}, sp::Key::tab, 0},           {{0, 14, true}, sp::Key::digit, 5},
      {{0, 15, true}, sp::Key::digit, 6},          {{Qt::Key_Down, 200, false}, sp::Key::other, 0},
      {key(Qt::Key_Backtab), sp::Key::tab, 0},     {key(Qt::Key_Enter), sp::Key::ret, 0},
      {key(Qt::Key_3, true), sp::Key::digit, 3},   {key(Qt::Key_Q), sp::Key::other, 0},
  };
  for (const auto& c : cases) {
    const auto d = sp::decode(c.press);
    EXPECT_EQ(d.key, c.key) << c.press.key << " " << c.press.scan_code;
    if (c.key == sp::Key::digit) {
      EXPECT_EQ(d.digit, c.digit);
    }
  }
}

TEST_F(PanelTest, KeyTable) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    sp::KeyPress press;
    std::string call;  // what reached the search model or the panel
    // False means that the key was left alone and goes on, for instance to the text field.
    bool used;
  };
  auto& m = model();
  // Leaves the first hit selected. Its row is looked up by id, since the list may hold other rows
  // besides the hits and its index is not fixed.
  const auto files = [&] {
    m.reset();
    search_->set_query("cut");
    search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Cut 2.mov")});
    settle();
    const auto all = m.items();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].id == "file-n1") m.set_selected(static_cast<int>(i));
    }
  };
  // Browsing is switched on after files(). The table's next row uses files() alone and expects
  // Space to be left to the field, so the browsing state must not outlast that setup.
  const auto browsing = [&] {
    files();
    search_->set_browsing(true);
  };
  // This is a toggle, so it opens the list only if files() has left it closed.
  const auto with_actions = [&] {
    files();
    m.toggle_actions();
  };
  const auto clip = [&] {
    m.reset();
    ClipEntry e;
    e.id = "C1";
    e.text = "hello";
    clipboard_->set_entries({e});
    m.show(LauncherRoute::of(Kind::clipboard));
    m.set_selected(0);
  };
  const auto spaces = [&] {
    m.reset();
    m.show(LauncherRoute::of(Kind::spaces));
  };
  const auto root = [&] { m.reset(); };
  const std::vector<Case> cases{
      {"Return runs the selection", files, key(Qt::Key_Return), "reveal 0", true},
      {"Ctrl-Return opens a hit", files, key(Qt::Key_Return, true), "open 0", true},
      {"Ctrl-Return with the actions list runs the action", with_actions, key(Qt::Key_Return, true),
       "reveal 0", true},
      {"Ctrl-Return copies a clip", clip, key(Qt::Key_Return, true), "copy C1", true},
      {"Space while browsing previews", browsing, key(Qt::Key_Space), "preview 0", true},
      {"Space after typing goes to the field", files, key(Qt::Key_Space), "", false},
      {"Space with the actions list open goes to the field",
       [&] {
         browsing();
         m.toggle_actions();
       },
       key(Qt::Key_Space), "", false},
      {"Ctrl-Space goes to the field", browsing, key(Qt::Key_Space, true), "", false},
      {"Ctrl-F searches the desktop", files, key(Qt::Key_F, true), "search in finder cut", true},
      {"F goes to the field", files, key(Qt::Key_F), "", false},
      {"Ctrl-Y previews a hit", files, key(Qt::Key_Y, true), "preview 0", true},
      {"Ctrl-Y without a hit", root, key(Qt::Key_Y, true), "", false},
      {"Ctrl-N on the drives asks for a space", spaces, key(Qt::Key_N, true), "alert New Space",
       true},
      {"Ctrl-N elsewhere", root, key(Qt::Key_N, true), "", false},
      {"Ctrl-5 chooses folders", root, key(Qt::Key_5, true), "kind folder", true},
      {"Ctrl-6 goes on", root, key(Qt::Key_6, true), "", false},
      {"5 goes on", root, key(Qt::Key_5), "", false},
      {"Ctrl-comma opens the settings", root, key(Qt::Key_Comma, true), "hide, settings", true},
      {"Escape on the first page hides", root, key(Qt::Key_Escape), "hide", true},
      {"Escape with the actions list closes it", with_actions, key(Qt::Key_Escape), "", true},
      {"another key goes on", root, key(Qt::Key_Q), "", false},
  };
  // The setup runs and settles before the records are cleared, so what is collected afterwards
  // comes from the key press alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    settle();
    search_->calls.clear();
    clipboard_->calls.clear();
    alerts_->shown.clear();
    journal_->clear();
    std::vector<std::string> calls;
    // Read after the setup, so that only a change made by the key is reported.
    const auto kind_before = search_->kind();
    const bool used = sp::handle_key(m, c.press, [&] { calls.push_back("hide"); });
    // The calls are joined one recorder after another, with the hide callback first because it
    // fires during handle_key(). The order in an expected string is therefore this collecting
    // order, not the order in time across recorders.
    for (const auto& call : search_->calls) calls.push_back(call);
    for (const auto& call : clipboard_->calls) calls.push_back(call);
    for (const auto& alert : alerts_->shown) calls.push_back("alert " + alert.title.toStdString());
    if (search_->kind() != kind_before) calls.push_back("kind folder");
    for (const auto& entry : *journal_) {
      if (entry == "windows.open settings") calls.push_back("settings");
    }
    std::string joined;
    for (const auto& call : calls) joined += (joined.empty() ? "" : ", ") + call;
    EXPECT_EQ(joined, c.call);
    EXPECT_EQ(used, c.used);
  }
  // Escape with the actions list open keeps the panel and closes the list.
  with_actions();
  EXPECT_TRUE(m.showing_actions());
  sp::handle_key(m, key(Qt::Key_Escape), [] { FAIL() << "hidden"; });
  EXPECT_FALSE(m.showing_actions());
  // Arrows and Tab (Shift-Tab as well) are always used up.
  files();
  const int at = m.selected();
  // Down and Up get an empty hide callback, since moving the selection must not hide the panel.
  // files() supplies two hits, so there is a row below the selected one.
  EXPECT_TRUE(sp::handle_key(m, key(Qt::Key_Down), {}));
  EXPECT_EQ(m.selected(), at + 1);
  EXPECT_TRUE(sp::handle_key(m, key(Qt::Key_Up), {}));
  EXPECT_EQ(m.selected(), at);
  EXPECT_TRUE(sp::handle_key(m, key(Qt::Key_Backtab), {}));
  EXPECT_TRUE(m.showing_actions());
}

TEST_F(PanelTest, TheFilterSeesOnlyThePanelsKeys) {
  panel().show();
  search_->set_query("cut");
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Cut 2.mov")});
  settle();
  const int at = model().selected();
  // sendEvent() delivers at once and does not take ownership, so one event on the stack can serve
  // all three sends.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QWindow other;
  QCoreApplication::sendEvent(&other, &down);
  EXPECT_EQ(model().selected(), at);
  QCoreApplication::sendEvent(panel().window(), &down);
  EXPECT_EQ(model().selected(), at + 1);

  // Dismissed: no filter, hidden.
  panel().dismiss();
  EXPECT_FALSE(panel().visible());
  EXPECT_FALSE(panel().filtering());
  // The same event that moved the selection before must now leave it at + 1, which shows that
  // dismissing really ended the filtering.
  QCoreApplication::sendEvent(panel().window(), &down);
  EXPECT_EQ(model().selected(), at + 1);
}

TEST_F(PanelTest, LosingTheActivationHides) {
  panel().show();
  ASSERT_TRUE(panel().visible());
  // Called directly in place of a real loss of activation. It must also note the hiding time, or
  // the pause would not count from here.
  panel().resigned();
  EXPECT_FALSE(panel().visible());
  EXPECT_TRUE(panel().hidden_at());
  // Closed: hidden, kept.
  panel().show();
  panel().window()->close();
  EXPECT_FALSE(panel().visible());
  EXPECT_NE(panel().launcher(), nullptr);
}

// ---- On a display ------------------------------------------------------------

// A window row with another application's window as the target, under Xvfb
// without a window manager: the panel hides first, and the window is put on
// the left half of the screen's visible frame (below a 30 px bar at the
// top), as the server has it.
TEST_F(PanelTest, ArrangingAnotherApplicationsWindowOnTheDisplay) {
  auto& display = ostravane_testing::XvfbDisplay::shared();
  if (!display.running()) GTEST_SKIP() << display.reason();
  ostravane_testing::OtherWindow other(4242, "Editor");
  screens_->screens = {{{0, 0, 1920, 1200}, {0, 30, 1920, 1170}, 1}};
  // The lambda holds its own copy of the screens pointer, and asks for the layout on each call
  // instead of keeping a list made here.
  auto windows = std::make_shared<ostravane_platform::X11WindowSystem>(
      [screens = screens_] { return sp::layout_screens(screens->all()); });
  // A separate model, because the panel's own uses the fixture's arranger. It shares app(), so
  // hiding goes to the app's recording panel opened below.
  LauncherModel model(
      app(),
      LauncherServices{.search = search_,
                       .clipboard = clipboard_,
                       .arranger = std::make_shared<AccessibilityArranger>(std::move(windows)),
                       .alerts = alerts_,
                       .file_panels = file_panels_,
                       .pasteboard = pasteboard_,
                       .workspace = workspace_,
                       .prefs = prefs_,
                       .scheduler = scheduler_});
  open_panel();
  model.set_target_app(RunningApp{4242, other.window(), "Editor"});
  model.arrange(WindowLayout::leftHalf);
  // The app model's panel (the fixture's recording one).
  RecordingLauncherPanel* shown = LauncherTest::panel_;
  // Checked before any events are pumped, so arrange() must have hidden the panel by the time it
  // returns.
  EXPECT_FALSE(shown->visible());
  EXPECT_EQ(shown->order_outs, 1);
  // The X server applies the move in its own time, hence the wait. The left half is 1920 / 2 = 960
  // wide and 1200 - 30 = 1170 high, with its top at 30 under the bar, in the server's top-left
  // coordinates.
  EXPECT_TRUE(pump_until([&] {
    return other.geometry() == ostravane_testing::OtherWindow::Geometry{0, 30, 960, 1170};
  }));
  EXPECT_EQ(app().last_error(), std::nullopt);
  settle();
}

}  // namespace
}  // namespace ostravane_app::testing
