// The desktop stand-ins: the symbol catalog, the pasteboard offscreen, and
// the tray's panel under Xvfb with and without a tray on the desktop.

#include "ostravane_testing/desktop.hpp"

#include <xcb/xcb.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/tray.hpp"
#include "ostravane_platform/window_host.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/x11_clients.hpp"
#include "ostravane_testing/xdg_home.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon\nleak:libX11\n";
}

namespace ostravane_platform {
namespace {

// Every case runs in one process on one Xvfb (the suite is ONE_PROCESS),
// with the process's one application object on it. Qt's X11 platform needs
// the strict string check off: the program reruns itself without it before
// anything starts.
[[maybe_unused]] const bool relaunched =
    (ostravane_testing::relaunch_without_strict_string_checks(), true);

// The application on the test's X display; null without one. The private
// bus comes first, so that Qt finds no tray service of the person's there.
QApplication* application() {
  if (!ostravane_testing::XvfbDisplay::shared().running()) return nullptr;
  ostravane_testing::PrivateBus::shared();
  return ostravane_testing::qt_application<QApplication>("xcb");
}

#define NEED_DISPLAY()                                                   \
  do {                                                                   \
    if (application() == nullptr) {                                      \
      GTEST_SKIP() << ostravane_testing::XvfbDisplay::shared().reason(); \
    }                                                                    \
  } while (false)

bool pump(const std::function<bool()>& done) { return ostravane_testing::pump_until(done); }

TEST(SymbolCatalogTest, EveryNameDrawsInTheAskedColour) {
  NEED_DISPLAY();
  const auto names = SymbolCatalog::names();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const QImage image = SymbolCatalog::render(name, 32, QColor(200, 10, 20));
    ASSERT_EQ(image.size(), QSize(32, 32));
    int drawn = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > 128) {
          ++drawn;
          // (premultiplied edges round a little)
          EXPECT_NEAR(c.red(), 200, 3);
          EXPECT_NEAR(c.green(), 10, 3);
          EXPECT_NEAR(c.blue(), 20, 3);
        }
      }
    }
    EXPECT_GT(drawn, 8);
  }
}

TEST(SymbolCatalogTest, QmlReadsSymbolsAsImages) {
  NEED_DISPLAY();
  QQmlEngine engine;
  SymbolCatalog::install(engine);
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nImage { sourceSize: Qt.size(24, 24); "
      "source: 'image://symbol/folder?color=%23ff0000' }",
      QUrl("file:///symbol.qml"));
  std::unique_ptr<QObject> image(component.create());
  ASSERT_NE(image, nullptr) << component.errorString().toStdString();
  EXPECT_EQ(image->property("status").toInt(), 1);  // Image.Ready
  EXPECT_EQ(image->property("implicitWidth").toInt(), 24);
}

#ifndef NDEBUG
TEST(SymbolCatalogDeathTest, AnUnknownNameAssertsInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(SymbolCatalog::source("folder.badge.questionmark"), "does not map");
}
#endif

using ostravane_testing::FakeTray;
using ostravane_testing::OtherWindow;

TEST(PasteboardTest, EveryChangeCountsAndReadsBack) {
  NEED_DISPLAY();
  SystemPasteboard board;
  ostravane_testing::TempDir dir;
  const long start = board.change_count();

  board.set_text("Quarterly plan\nline two");
  ASSERT_TRUE(pump([&] { return board.change_count() == start + 1; }));
  EXPECT_EQ(board.text(), "Quarterly plan\nline two");
  EXPECT_TRUE(board.files().empty());

  const std::vector<std::filesystem::path> files = {dir / "a b.md", dir / "c#.png"};
  board.set_files(files);
  ASSERT_TRUE(pump([&] { return board.change_count() == start + 2; }));
  EXPECT_EQ(board.files(), files);

  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::red);
  board.set_image(image);
  ASSERT_TRUE(pump([&] { return board.change_count() == start + 3; }));
  ASSERT_TRUE(board.image());
  EXPECT_EQ(board.image()->size(), QSize(3, 2));

  board.clear();
  ASSERT_TRUE(pump([&] { return board.change_count() == start + 4; }));
  EXPECT_EQ(board.text(), std::nullopt);
  EXPECT_TRUE(board.files().empty());

  // Another application taking the clipboard counts as well. Qt takes a
  // claim stamped in the millisecond of its own for an older one, so the
  // other claims once our claim has reached the server (a round trip on
  // Qt's connection) and the server's clock has moved on.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()),
                                      nullptr));
  OtherWindow other;
  const xcb_timestamp_t claimed = other.server_time();
  ASSERT_TRUE(ostravane_testing::eventually([&] { return other.server_time() > claimed; }));
  const xcb_atom_t clipboard = other.atom("CLIPBOARD");
  xcb_set_selection_owner(other.conn(), other.window(), clipboard, XCB_CURRENT_TIME);
  other.sync();
  // (X11 may report it twice: the loss of the selection and its new owner.)
  ASSERT_TRUE(pump([&] { return board.change_count() > start + 4; }));
}

class TrayTest : public testing::Test {
 protected:
  void SetUp() override {
    NEED_DISPLAY();
    auto& bus = ostravane_testing::PrivateBus::shared();  // no tray watcher there
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    panel_qml_ = dir_ / "Panel.qml";
    ostravane_testing::write_file(panel_qml_,
                                  "import QtQuick\nRectangle { width: 320; height: 200; "
                                  "color: 'white'; Text { text: 'Up to date' } }\n");
  }
  QUrl panel() const { return QUrl::fromLocalFile(QString::fromStdString(panel_qml_.string())); }

  ostravane_testing::TempDir dir_;
  std::filesystem::path panel_qml_;
};

TEST_F(TrayTest, WithoutATrayThePanelIsAWindowAtStartAndOnReopen) {
  NEED_DISPLAY();
  QQmlEngine engine;
  Tray tray(engine, panel());
  ASSERT_FALSE(tray.has_tray());
  EXPECT_FALSE(tray.panel_is_popup());
  tray.start();
  ASSERT_TRUE(pump([&] { return tray.panel()->isExposed(); }));
  EXPECT_FALSE(tray.panel()->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(tray.panel()->size(), QSize(320, 200));

  // Losing the focus leaves a window where it is.
  OtherWindow other;
  other.focus();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(tray.panel_visible());

  tray.hide_panel();
  EXPECT_FALSE(tray.panel_visible());
  tray.reopen();
  EXPECT_TRUE(tray.panel_visible());
}

TEST_F(TrayTest, WithATrayThePanelPopsUpAndGoesOnFocusLoss) {
  FakeTray fake;
  NEED_DISPLAY();
  QQmlEngine engine;
  Tray tray(engine, panel());
  ASSERT_TRUE(tray.has_tray());
  EXPECT_TRUE(tray.panel_is_popup());
  tray.start();
  EXPECT_FALSE(tray.panel_visible());  // only the icon

  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Under the icon where the tray put it (else under the pointer), and
  // always on the screen.
  for (const QPoint& pointer : {QPoint(500, 300), area.bottomRight(), area.topLeft()}) {
    const QPoint at = tray.panel_position(pointer);
    EXPECT_TRUE(area.contains(QRect(at, QSize(320, 200)))) << at.x() << "," << at.y();
  }

  tray.toggle_panel();
  ASSERT_TRUE(pump([&] { return tray.panel()->isActive(); }));
  EXPECT_TRUE(tray.panel()->flags().testFlag(Qt::FramelessWindowHint));

  int hidden = 0;
  QObject::connect(&tray, &Tray::panel_hidden, [&] { ++hidden; });
  OtherWindow other;
  other.focus();
  ASSERT_TRUE(pump([&] { return !tray.panel_visible(); }));
  EXPECT_EQ(hidden, 1);

  // Busy: the icon turns, and stands still again after.
  tray.set_busy(true);
  EXPECT_TRUE(tray.busy());
  tray.set_busy(false);
  EXPECT_FALSE(tray.busy());
}

TEST_F(TrayTest, ScreensAndPointer) {
  NEED_DISPLAY();
  DesktopScreens screens;
  const auto all = screens.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].frame, QRect(0, 0, 1920, 1200));
  EXPECT_EQ(screens.current(), all[0]);
}

}  // namespace
}  // namespace ostravane_platform

namespace ostravane_platform {
namespace {

TEST_F(TrayTest, WindowHostKeepsOneWindowPerKeyAndItsFrame) {
  NEED_DISPLAY();
  ostravane_testing::XdgHome xdg;
  QQmlEngine engine;
  WindowHost host(engine);
  std::vector<std::string> closing;
  host.will_close = [&](const std::string& key) { closing.push_back(key); };
  int changes = 0;
  QObject::connect(&host, &WindowHost::windows_changed, [&] { ++changes; });
  const WindowSpec spec{.title = "Settings", .source = panel(), .autosave = "settings"};

  ASSERT_TRUE(host.open("settings", spec));
  EXPECT_FALSE(host.open("settings", spec));  // brought to the front instead
  ASSERT_TRUE(host.open("node-1", {.title = "plan.md", .source = panel(), .size = {400, 300}}));
  EXPECT_EQ(host.keys(), (std::vector<std::string>{"node-1", "settings"}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(host.fitting_size("settings"), QSize(320, 200));
  EXPECT_EQ(host.window("node-1")->size(), QSize(400, 300));

  QQuickView* settings = host.window("settings");
  ASSERT_TRUE(pump([&] { return settings->isExposed(); }));
  settings->setGeometry(100, 120, 500, 400);
  ASSERT_TRUE(pump([&] { return settings->geometry() == QRect(100, 120, 500, 400); }));

  // Closed by the person: will-close first, and the frame is kept.
  settings->close();
  EXPECT_EQ(closing, std::vector<std::string>{"settings"});
  EXPECT_FALSE(host.is_open("settings"));
  EXPECT_EQ(WindowHost::saved_frame("settings"), QRect(100, 120, 500, 400));
  ASSERT_TRUE(host.open("settings", spec));
  ASSERT_TRUE(pump([&] { return host.window("settings")->isExposed(); }));
  EXPECT_EQ(host.window("settings")->geometry(), QRect(100, 120, 500, 400));

  // New content keeps the window; closing by key runs will-close too.
  const auto other = dir_ / "Other.qml";
  ostravane_testing::write_file(other,
                                "import QtQuick\nItem { implicitWidth: 90; implicitHeight: 40 }\n");
  ASSERT_TRUE(host.replace_content(
      "node-1", {.source = QUrl::fromLocalFile(QString::fromStdString(other.string()))}));
  EXPECT_EQ(host.fitting_size("node-1"), QSize(90, 40));
  host.close("node-1");
  EXPECT_EQ(closing, (std::vector<std::string>{"settings", "node-1"}));
  EXPECT_FALSE(host.replace_content("node-1", spec));
}

TEST(AlertsTest, ButtonsTextFieldAndRepresentedChoices) {
  NEED_DISPLAY();
  struct Case {
    const char* name;
    std::function<void(QWidget&)> act;
    AlertAnswer expected;
  };
  const Case cases[] = {
      {"the action with a text and a choice",
       [](QWidget& alert) {
         alert.findChild<QLineEdit*>("field")->setText("Budget 2025");
         alert.findChild<QComboBox*>("choices")->setCurrentIndex(2);
         alert.findChild<QComboBox*>("secondChoices")->setCurrentIndex(0);
         alert.findChild<QPushButton*>("button0")->click();
       },
       {0, "Budget 2025", "manager", "sp_1"}},
      {"the other button, the first choice untouched",
       [](QWidget& alert) { alert.findChild<QPushButton*>("button1")->click(); },
       {1, "draft", "editor", "sp_2"}},
      {"dismissed",
       [](QWidget& alert) { static_cast<QDialog&>(alert).reject(); },
       {-1, "draft", "editor", "sp_2"}},
  };
  DialogAlerts alerts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTimer::singleShot(0, [&] {
      QWidget* alert = QApplication::activeModalWidget();
      ASSERT_NE(alert, nullptr);
      c.act(*alert);
    });
    const AlertAnswer answer =
        alerts.run({.title = "New folder",
                    .message = "Name it",
                    .buttons = {"Create", "Cancel"},
                    .text_field = true,
                    .text = "draft",
                    .choices = {{"Viewer", "viewer"}, {"Editor", "editor"}, {"Manager", "manager"}},
                    .chosen = "editor",
                    .second_choices = {{"Studio", "sp_1"}, {"Films", "sp_2"}},
                    .second_chosen = "sp_2"});
    EXPECT_EQ(answer, c.expected);
  }
}

}  // namespace
}  // namespace ostravane_platform
