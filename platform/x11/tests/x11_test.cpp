// The X11 stand-ins under Xvfb: the shortcut's grabs and presses, a key
// another client holds, the paste into a test window, the active window.

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/hot_key.hpp"
#include "ostravane_platform/window_system.hpp"
#include "ostravane_platform/x11_windows.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/x11_clients.hpp"

namespace ostravane_platform {
namespace {

constexpr xcb_keysym_t kSpace = 0x20, kAltL = 0xffe9, kControlL = 0xffe3, kShiftL = 0xffe1,
                       kSuperL = 0xffeb, kV = 0x76, kCapsLock = 0xffe5;

QCoreApplication& app() { return *ostravane_testing::qt_application(); }

bool pump(const std::function<bool()>& done) { return ostravane_testing::pump_until(done); }

// Another client on the same display: the person's keyboard and the
// windows of other applications.
class Client : public ostravane_testing::X11Client {
 public:
  // Holds the modifiers down, presses `key`, lets all go.
  void press(std::initializer_list<xcb_keysym_t> modifiers, xcb_keysym_t key) {
    for (auto m : modifiers) fake(XCB_KEY_PRESS, code(m));
    fake(XCB_KEY_PRESS, code(key));
    fake(XCB_KEY_RELEASE, code(key));
    for (auto m : modifiers) fake(XCB_KEY_RELEASE, code(m));
    sync();
  }

 private:
  void fake(uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(conn(), type, code, XCB_CURRENT_TIME, root(), 0, 0, 0);
  }
};

class X11Test : public testing::Test {
 protected:
  void SetUp() override {
    auto& display = ostravane_testing::XvfbDisplay::shared();
    if (!display.running()) GTEST_SKIP() << display.reason();
    app();
    ASSERT_NE(x11::connection(), nullptr);
  }
};

TEST(HotKeyChoiceTest, RawValues) {
  for (auto choice : {HotKeyChoice::option_space, HotKeyChoice::control_option_space,
                      HotKeyChoice::shift_command_space, HotKeyChoice::off}) {
    EXPECT_EQ(hot_key_choice(raw_value(choice)), choice);
  }
  EXPECT_EQ(raw_value(HotKeyChoice::option_space), "optionSpace");
  for (const char* other : {"", "OptionSpace", "commandSpace", "off "}) {
    EXPECT_EQ(hot_key_choice(other), std::nullopt) << other;
  }
}

TEST_F(X11Test, EachChoiceFiresOnItsOwnKeysOnly) {
  struct Case {
    HotKeyChoice choice;
    std::initializer_list<xcb_keysym_t> keys;
  };
  const Case cases[] = {
      {HotKeyChoice::option_space, {kAltL}},
      {HotKeyChoice::control_option_space, {kControlL, kAltL}},
      {HotKeyChoice::shift_command_space, {kShiftL, kSuperL}},
  };
  Client person;
  int presses = 0;
  HotKey key([&] { ++presses; });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(raw_value(c.choice)));
    presses = 0;
    ASSERT_TRUE(key.register_key(c.choice));
    person.press(c.keys, kSpace);
    ASSERT_TRUE(pump([&] { return presses == 1; }));
    // The other choices' keys reach the active window instead; the last
    // press marks when they would have come.
    for (const Case& other : cases) {
      if (other.choice != c.choice) person.press(other.keys, kSpace);
    }
    person.press(c.keys, kSpace);
    ASSERT_TRUE(pump([&] { return presses == 2; }));
  }
  // With Caps Lock on, the same key still reaches us.
  presses = 0;
  ASSERT_TRUE(key.register_key(HotKeyChoice::option_space));
  person.press({}, kCapsLock);
  person.press({kAltL}, kSpace);
  person.press({}, kCapsLock);
  ASSERT_TRUE(pump([&] { return presses == 1; }));

  // Off: nothing grabbed, and true.
  EXPECT_TRUE(key.register_key(HotKeyChoice::off));
  presses = 0;
  person.press({kAltL}, kSpace);
  ASSERT_TRUE(key.register_key(HotKeyChoice::control_option_space));
  person.press({kControlL, kAltL}, kSpace);
  ASSERT_TRUE(pump([&] { return presses == 1; }));
  key.unregister();
}

TEST_F(X11Test, AKeyAnotherClientHoldsIsRefused) {
  Client other;
  const xcb_keycode_t space = other.code(kSpace);
  ASSERT_EQ(xcb_request_check(other.conn(), xcb_grab_key_checked(
                                                other.conn(), 1, other.root(), XCB_MOD_MASK_1,
                                                space, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);
  HotKey key([] {});
  EXPECT_FALSE(key.register_key(HotKeyChoice::option_space));
  // The other choices are free, and the refused one is still the other
  // client's: once it lets go, it can be had.
  EXPECT_TRUE(key.register_key(HotKeyChoice::control_option_space));
  xcb_ungrab_key(other.conn(), space, other.root(), XCB_MOD_MASK_1);
  other.sync();
  EXPECT_TRUE(key.register_key(HotKeyChoice::option_space));
}

TEST_F(X11Test, PasteReachesTheTargetWindowAndActivatesIt) {
  Client target;
  xcb_connection_t* c = target.conn();
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, target.root(), 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  const char wm_class[] = "editor\0Editor";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  const uint32_t pid = 4242;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, target.atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, window);
  target.sync();

  X11Accessibility accessibility;
  EXPECT_TRUE(accessibility.trusted());
  const RunningApp editor{pid, window, "Editor"};
  ASSERT_TRUE(accessibility.post_paste(editor));
  EXPECT_EQ(x11::active_app(), editor);

  // Ctrl+V arrives at the window: v with Control held.
  const xcb_keycode_t v = target.code(kV);
  bool pasted = false;
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (press->detail == v && (press->state & XCB_MOD_MASK_CONTROL) != 0) pasted = true;
      }
      std::free(event);
    }
    return pasted;
  }));
  xcb_destroy_window(c, window);
  target.sync();
}

// Without a display (or on Wayland) nothing is grabbed, trusted or active.
// The connection is the process's own, so the case runs in a child with
// DISPLAY unset (or XDG_SESSION_TYPE=wayland).
TEST(X11NoDisplayTest, EverythingAnswersNo) {
  if (std::getenv("OSTRAVANE_X11_CHILD") != nullptr) {
    app();
    HotKey key([] {});
    EXPECT_FALSE(key.register_key(HotKeyChoice::option_space));
    EXPECT_TRUE(key.register_key(HotKeyChoice::off));
    X11Accessibility accessibility;
    EXPECT_FALSE(accessibility.trusted());
    EXPECT_FALSE(accessibility.post_paste(std::nullopt));
    EXPECT_EQ(x11::active_app(), std::nullopt);
    EXPECT_FALSE(x11::activate({1, 2, "x"}));
    return;
  }
  auto& display = ostravane_testing::XvfbDisplay::shared();  // a display the child must not use
  if (!display.running()) GTEST_SKIP() << display.reason();
  for (const char* setting : {"no display", "wayland"}) {
    SCOPED_TRACE(setting);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OSTRAVANE_X11_CHILD", "1");
    if (std::string(setting) == "wayland") {
      env.insert("XDG_SESSION_TYPE", "wayland");
    } else {
      env.remove("DISPLAY");
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start("/proc/self/exe", {"--gtest_filter=X11NoDisplayTest.EverythingAnswersNo"});
    ASSERT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitCode(), 0);
  }
}

// Another application's window moved and resized without a window
// manager: found through the target's remembered window while it carries
// the target's pid, read back where it was put.
TEST_F(X11Test, WindowSystemMovesAnotherApplicationsWindow) {
  ostravane_testing::OtherWindow other;
  other.own(4242, "Editor");
  X11WindowSystem windows([] { return std::vector<LayoutScreen>{}; });
  EXPECT_TRUE(windows.trusted());
  const RunningApp editor{4242, other.window(), "Editor"};
  ASSERT_EQ(windows.focused_window(editor), std::optional<WindowSystem::Window>(other.window()));
  // Another pid, or no window remembered: none.
  EXPECT_EQ(windows.focused_window(RunningApp{4243, other.window(), "Editor"}), std::nullopt);
  EXPECT_EQ(windows.focused_window(RunningApp{4242, 0, "Editor"}), std::nullopt);

  EXPECT_EQ(windows.frame(other.window()), std::optional<QRectF>(QRectF(600, 600, 50, 50)));
  windows.set_size(other.window(), {320, 240});
  windows.set_position(other.window(), {10, 20});
  windows.set_size(other.window(), {320, 240});
  EXPECT_TRUE(pump([&] {
    return other.geometry() == ostravane_testing::OtherWindow::Geometry{10, 20, 320, 240};
  }));
  EXPECT_EQ(windows.frame(other.window()), std::optional<QRectF>(QRectF(10, 20, 320, 240)));

  // A window manager that ended without cleaning up left the root naming
  // its check window, which is gone: nobody would take a request meant for
  // a window manager, so the window is still configured directly.
  ostravane_testing::X11Client gone;
  const xcb_window_t check = xcb_generate_id(gone.conn());
  xcb_create_window(gone.conn(), XCB_COPY_FROM_PARENT, check, gone.root(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t supporting = gone.atom("_NET_SUPPORTING_WM_CHECK");
  xcb_change_property(gone.conn(), XCB_PROP_MODE_REPLACE, gone.root(), supporting, XCB_ATOM_WINDOW,
                      32, 1, &check);
  xcb_destroy_window(gone.conn(), check);
  gone.sync();
  windows.set_size(other.window(), {200, 100});
  windows.set_position(other.window(), {30, 40});
  EXPECT_TRUE(pump([&] {
    return other.geometry() == ostravane_testing::OtherWindow::Geometry{30, 40, 200, 100};
  }));
  // It left _NET_ACTIVE_WINDOW naming a window that is gone too: the
  // active application is the one whose window has the input focus.
  const xcb_atom_t active = gone.atom("_NET_ACTIVE_WINDOW");
  xcb_change_property(gone.conn(), XCB_PROP_MODE_REPLACE, gone.root(), active, XCB_ATOM_WINDOW, 32,
                      1, &check);
  gone.sync();
  other.focus();
  EXPECT_EQ(x11::active_app(), editor);
  xcb_delete_property(gone.conn(), gone.root(), supporting);
  xcb_delete_property(gone.conn(), gone.root(), active);
  gone.sync();
}

// Under a window manager (openbox on the same display): the outer frame,
// the decorations included, lands where it is put, also above and left of
// the screen; a maximised window is first taken out of its maximised
// state, which the window manager would otherwise keep over the move.
TEST_F(X11Test, UnderAWindowManagerTheOuterFrameLandsWhereItIsPut) {
  ostravane_testing::WindowManager manager;
  if (!manager.running()) GTEST_SKIP() << manager.reason();
  ostravane_testing::OtherWindow other(4242, "Editor");
  // Taken and decorated: a title bar above the client.
  ASSERT_TRUE(pump([&] {
    const auto e = other.values("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    return e.size() == 4 && e[2] > 0;
  }));
  const auto e = other.values("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
  const int left = static_cast<int>(e[0]), right = static_cast<int>(e[1]);
  const int top = static_cast<int>(e[2]), bottom = static_cast<int>(e[3]);
  X11WindowSystem windows([] { return std::vector<LayoutScreen>{}; });
  const RunningApp editor{4242, other.window(), "Editor"};
  ASSERT_EQ(windows.focused_window(editor), std::optional<WindowSystem::Window>(other.window()));
  // Activated by the window manager, which names it the active window.
  other.activate();
  EXPECT_TRUE(pump([&] { return x11::active_app() == editor; }));
  const xcb_atom_t vert = other.atom("_NET_WM_STATE_MAXIMIZED_VERT");
  const auto maximised = [&] {
    const auto states = other.values("_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::ranges::find(states, vert) != states.end();
  };

  struct Case {
    const char* name;
    bool maximised;
    QRectF target;
  };
  const Case cases[] = {
      {"decorated", false, {100, 80, 640, 480}},
      {"maximised", true, {200, 150, 500, 400}},
      {"above and left of the screen", false, {-50, -40, 500, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.maximised) {
      other.ask_state(1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
      // Maximised, with the thinner decorations of that state.
      ASSERT_TRUE(pump([&] {
        return maximised() && other.values("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL) != e;
      }));
    }
    // As the layouts write: the size, the position, the size again.
    windows.set_size(other.window(), c.target.size());
    windows.set_position(other.window(), c.target.topLeft());
    windows.set_size(other.window(), c.target.size());
    EXPECT_TRUE(pump([&] { return windows.frame(other.window()) == c.target; }))
        << "the frame is at " << windows.frame(other.window()).value_or(QRectF()).x() << ","
        << windows.frame(other.window()).value_or(QRectF()).y();
    const ostravane_testing::OtherWindow::Geometry client{
        static_cast<int>(c.target.x()) + left, static_cast<int>(c.target.y()) + top,
        static_cast<int>(c.target.width()) - left - right,
        static_cast<int>(c.target.height()) - top - bottom};
    EXPECT_EQ(other.geometry(), client);
    EXPECT_FALSE(maximised());
  }
}

}  // namespace
}  // namespace ostravane_platform
