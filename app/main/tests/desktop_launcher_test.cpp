// The launcher's panel of ostravane-desktop under Xvfb, run as the smoke
// test runs it, over the demo double with its account signed in by the
// development helper: a second start shows the panel, floating, borderless,
// on every desktop, above the others, at its place on the screen, with the
// keyboard; it hides when another application's window takes the focus,
// and its keys reach the launcher before the search field and the typed
// text reaches the field.

#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_session_support.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/process_guard.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/x11_clients.hpp"

namespace {

constexpr xcb_keysym_t kA = 0x61, kEscape = 0xff1b, kComma = 0x2c, kControlL = 0xffe3;

// The person at the display: the windows they see and their keyboard.
class Person : public ostravane_testing::X11Client {
 public:
  struct Seen {
    xcb_window_t window = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The top-level windows of the process `pid` that are on screen (in a
  // window manager's frame, or not), where they are on the root.
  std::vector<Seen> shown(long pid) {
    std::vector<Seen> out;
    for (const xcb_window_t top : children(root())) {
      if (!values(top, "_NET_WM_PID", XCB_ATOM_CARDINAL).empty()) {
        add(top, pid, out);
      } else {
        for (const xcb_window_t framed : children(top)) add(framed, pid, out);
      }
    }
    return out;
  }
  // Up to 32 values of a window's 32-bit property.
  std::vector<uint32_t> values(xcb_window_t window, const char* property, xcb_atom_t type) {
    std::vector<uint32_t> out;
    auto* r = xcb_get_property_reply(
        conn(), xcb_get_property(conn(), 0, window, atom(property), type, 0, 32), nullptr);
    if (r != nullptr && r->format == 32) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  struct Area {
    int x, y, width, height;
  };
  // Whether something is drawn in the window's area (its pixels are not
  // all the same); none when it cannot be read (not on screen).
  std::optional<bool> drawn(xcb_window_t window, Area a) {
    auto* image = xcb_get_image_reply(
        conn(),
        xcb_get_image(conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(a.x),
                      static_cast<int16_t>(a.y), static_cast<uint16_t>(a.width),
                      static_cast<uint16_t>(a.height), ~0u),
        nullptr);
    if (image == nullptr) return std::nullopt;
    const int bytes = xcb_get_image_data_length(image);
    const auto* data = xcb_get_image_data(image);
    std::optional<bool> out;
    if (bytes >= 4 * a.width * a.height) {
      // 32 bits a pixel; the alpha byte is not looked at.
      out = false;
      for (int i = 4; i + 3 < bytes && !*out; i += 4) {
        out = data[i] != data[0] || data[i + 1] != data[1] || data[i + 2] != data[2];
      }
    }
    std::free(image);
    return out;
  }
  xcb_window_t focus() {
    auto* r = xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr);
    const xcb_window_t out = r != nullptr ? r->focus : 0;
    std::free(r);
    return out;
  }
  // Holds the modifiers down, presses `key`, lets all go.
  void press(std::initializer_list<xcb_keysym_t> modifiers, xcb_keysym_t key) {
    for (auto m : modifiers) fake(XCB_KEY_PRESS, code(m));
    fake(XCB_KEY_PRESS, code(key));
    fake(XCB_KEY_RELEASE, code(key));
    for (auto m : modifiers) fake(XCB_KEY_RELEASE, code(m));
    sync();
  }

 private:
  std::vector<xcb_window_t> children(xcb_window_t window) {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(conn(), xcb_query_tree(conn(), window), nullptr);
    if (tree == nullptr) return out;
    const xcb_window_t* c = xcb_query_tree_children(tree);
    out.assign(c, c + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
  }
  void add(xcb_window_t w, long pid, std::vector<Seen>& out) {
    auto* attributes =
        xcb_get_window_attributes_reply(conn(), xcb_get_window_attributes(conn(), w), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) return;
    const auto owner = values(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    if (owner.empty() || static_cast<long>(owner.front()) != pid) return;
    auto* g = xcb_get_geometry_reply(conn(), xcb_get_geometry(conn(), w), nullptr);
    auto* at = xcb_translate_coordinates_reply(
        conn(), xcb_translate_coordinates(conn(), w, root(), 0, 0), nullptr);
    if (g != nullptr && at != nullptr)
      out.push_back({w, at->dst_x, at->dst_y, g->width, g->height});
    std::free(g);
    std::free(at);
  }
  void fake(uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(conn(), type, key, XCB_CURRENT_TIME, root(), 0, 0, 0);
  }
};

// In the panel, the search field right of a query's first letter: the
// placeholder ("Search or ask Ostravane") is drawn there, and a one-letter
// query leaves it empty.
constexpr Person::Area kPlaceholder{160, 44, 200, 24};

// Without a window manager, and under openbox.
class DesktopLauncherTest : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopLauncherTest, testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "UnderOpenbox" : "Unmanaged");
                         });

TEST_P(DesktopLauncherTest, ASecondStartShowsThePanel) {
  auto& display = ostravane_testing::XvfbDisplay::shared();
  if (!display.running()) GTEST_SKIP() << display.reason();
  auto& bus = ostravane_testing::PrivateBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  ostravane_testing::qt_application();
  const bool managed = GetParam();
  std::optional<ostravane_testing::WindowManager> manager;
  if (managed) {
    manager.emplace();
    if (!manager->running()) GTEST_SKIP() << manager->reason();
  }

  QProcess double_;
  std::string url;
  ASSERT_NO_FATAL_FAILURE(desktop_session::start_demo_double(double_, url));
  // Onboarded already: the first-run window does not open over the panel.
  const desktop_session::Profile profile(url, "onboarded=true\n");
  ASSERT_NO_FATAL_FAILURE(desktop_session::sign_in(profile));

  // A tray on the desktop: the menu panel is an icon, and the launcher's
  // panel the one window the application shows.
  ostravane_testing::FakeTray tray;
  Person person;
  QProcess desktop;
  // A check that fails leaves the test early: the application still quits
  // as it should, taking its mounts with it.
  const ostravane_testing::EndsOnExit ends(desktop);
  ASSERT_NO_FATAL_FAILURE(desktop_session::start_desktop(desktop, profile));
  std::string line;
  while (line.find('\n') == std::string::npos && desktop.waitForReadyRead(60'000)) {
    line += desktop.readAllStandardOutput().toStdString();
  }
  ASSERT_EQ(line, "ostravane-desktop: running (tray icon)\n");
  const long pid = static_cast<long>(desktop.processId());
  std::set<xcb_window_t> before;
  for (const auto& s : person.shown(pid)) before.insert(s.window);

  // A second start hands the reopen over and ends.
  const auto reopen = [&] {
    QProcess second;
    second.setProcessEnvironment(profile.env);
    second.start(OSTRAVANE_DESKTOP, {});
    EXPECT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  };
  const auto panel = [&]() -> std::optional<Person::Seen> {
    for (const auto& s : person.shown(pid)) {
      if (!before.contains(s.window)) return s;
    }
    return std::nullopt;
  };
  reopen();
  ASSERT_TRUE(
      ostravane_testing::eventually([&] { return panel().has_value(); }, std::chrono::seconds(30)))
      << desktop.readAllStandardError().toStdString();
  const Person::Seen shown = *panel();
  // Made 768 × 640, it takes the launcher view's fitting size when it
  // shows: 24 + 62 (the header) + 10 + 430 (the list) + 58 (the footer)
  // + 24 high. On the 1920 × 1200 screen it is centred across, and
  // y = min(600 − 304 + 72, 1200 − 608) = 368 from the bottom, 224 from
  // the top.
  EXPECT_EQ(shown.width, 768);
  EXPECT_EQ(shown.height, 608);
  EXPECT_EQ(shown.x, 576);
  EXPECT_EQ(shown.y, 224);
  // On every desktop, above the others, a utility window without
  // decorations (the Motif hints' decorations field is 0).
  EXPECT_EQ(person.values(shown.window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
            std::vector<uint32_t>{0xFFFFFFFF});
  const auto states = person.values(shown.window, "_NET_WM_STATE", XCB_ATOM_ATOM);
  EXPECT_NE(std::ranges::find(states, person.atom("_NET_WM_STATE_ABOVE")), states.end());
  const auto types = person.values(shown.window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
  EXPECT_NE(std::ranges::find(types, person.atom("_NET_WM_WINDOW_TYPE_UTILITY")), types.end());
  const xcb_atom_t motif = person.atom("_MOTIF_WM_HINTS");
  const auto hints = person.values(shown.window, "_MOTIF_WM_HINTS", motif);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_NE(hints[0] & 2u, 0u);  // the decorations are given
  EXPECT_EQ(hints[2], 0u);
  // Ready for typing: focused, and drawn. A window manager focuses a window
  // it maps before the application has seen it mapped, and the activation
  // the application asks for when it sees it (before it draws) would take
  // back a focus moved away in between.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return person.focus() == shown.window; }));
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return person.drawn(shown.window, kPlaceholder).value_or(false); }));

  // Another application's window takes the focus (the window manager
  // activates it when there is one): the panel hides.
  {
    ostravane_testing::OtherWindow other(4242, "Editor");
    if (managed) {
      other.activate();
    } else {
      other.focus();
    }
    EXPECT_TRUE(ostravane_testing::eventually([&] { return !panel().has_value(); }));
  }

  // Shown again, typed into. Each step waits for what the person would
  // see: the letter in the field takes the placeholder's place; the first
  // Escape clears it and the placeholder is back, the panel still up; the
  // second hides the panel.
  reopen();
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    const auto p = panel();
    return p && person.focus() == p->window;
  }));
  const xcb_window_t launcher = panel()->window;
  const auto placeholder = [&] { return person.drawn(launcher, kPlaceholder).value_or(false); };
  const auto typed = [&] { return !person.drawn(launcher, kPlaceholder).value_or(true); };
  ASSERT_TRUE(ostravane_testing::eventually(placeholder));
  person.press({}, kA);
  EXPECT_TRUE(ostravane_testing::eventually(typed));
  person.press({}, kEscape);
  EXPECT_TRUE(ostravane_testing::eventually(placeholder));
  EXPECT_TRUE(panel().has_value());
  person.press({}, kEscape);
  EXPECT_TRUE(ostravane_testing::eventually([&] { return !panel().has_value(); }));

  // Ctrl+comma: the panel hides and the settings window opens.
  reopen();
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    const auto p = panel();
    return p && person.focus() == p->window;
  }));
  person.press({kControlL}, kComma);
  const auto settings = [&]() -> std::optional<Person::Seen> {
    for (const auto& s : person.shown(pid)) {
      if (!before.contains(s.window) && s.window != launcher) return s;
    }
    return std::nullopt;
  };
  EXPECT_TRUE(ostravane_testing::eventually([&] { return settings().has_value(); },
                                            std::chrono::seconds(30)));
  EXPECT_TRUE(
      std::ranges::none_of(person.shown(pid), [&](const auto& s) { return s.window == launcher; }));

  ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
  EXPECT_TRUE(desktop.waitForFinished(30'000));
  EXPECT_EQ(desktop.exitCode(), 0);
  const std::string errors = desktop.readAllStandardError().toStdString();
  // No QML warning: they name their file.
  EXPECT_EQ(errors.find("qrc:"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(".qml"), std::string::npos) << errors;
  ::kill(static_cast<pid_t>(double_.processId()), SIGTERM);
  EXPECT_TRUE(double_.waitForFinished(30'000));
}

}  // namespace
