// The QML effects: each loads without errors offscreen, and a highlighted
// row as the screen shows it under Xvfb.
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_kit_quick/quick.hpp"
#include "ostravane_testing/eventually.hpp"

// The desktop libraries under Qt keep caches for the process's life (the
// session bus connection, the font configuration), which the leak checker
// would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

// The one application object of this process, on the platform asked for.
QGuiApplication* application(const char* platform) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return app;
  if (QCoreApplication::instance() != nullptr) return nullptr;
  ::setenv("QT_QPA_PLATFORM", platform, 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  static int argc = 1;
  static char name[] = "effects";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  ostravane_kit::register_quick_types();
  return app;
}

bool pump(const std::function<bool()>& done) {
  return ostravane_testing::eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

TEST(QmlEffectsTest, EachLoadsWithoutErrors) {
  if (application("offscreen") == nullptr) GTEST_SKIP() << "another application object exists";
  struct Case {
    const char* name;
    const char* qml;
  };
  const Case cases[] = {
      {"FreshHighlight",
       "import QtQuick\nimport Ostravane.Kit 1.0\nItem { width: 200; height: 24\n"
       "  FreshHighlight { objectName: 'h'; anchors.fill: parent; fresh: true } }"},
      {"SymbolReplace", "import QtQuick\nimport Ostravane.Kit 1.0\nSymbolReplace { source: '' }"},
      {"SymbolBounce", "import QtQuick\nimport Ostravane.Kit 1.0\nSymbolBounce { value: 3 }"},
      {"BusySymbol", "import QtQuick\nimport Ostravane.Kit 1.0\nBusySymbol { busy: true }"},
      {"Motion",
       "import QtQuick\nimport Ostravane.Kit 1.0\nItem {\n"
       "  property int d: Motion.medium\n"
       "  property var e: Motion.enter()\n"
       "  property var s: Motion.spring()\n"
       "  property var r: Motion.rowTransition()\n"
       "  NumberAnimation { duration: e.duration; easing: e.easing }\n"
       "  SpringAnimation { spring: s.spring !== undefined ? s.spring : 0 }\n"
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQmlEngine engine;
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    QQmlComponent component(&engine);
    component.setData(c.qml, QUrl("file:///test.qml"));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_FALSE(component.isError());
    QCoreApplication::processEvents();
  }
}

TEST(QmlEffectsTest, FreshRowLightsAndFades) {
  if (application("offscreen") == nullptr) GTEST_SKIP() << "another application object exists";
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Ostravane.Kit 1.0\n"
      "FreshHighlight { width: 100; height: 20; fresh: true }",
      QUrl("file:///row.qml"));
  std::unique_ptr<QObject> row(component.create());
  ASSERT_NE(row, nullptr) << component.errorString().toStdString();
  EXPECT_TRUE(row->property("lit").toBool());
  // Over the main queue: out again after the hold.
  EXPECT_TRUE(pump([&] { return !row->property("lit").toBool(); }));
}

TEST(QmlEffectsTest, ScreenshotOfAHighlightedRowUnderXvfb) {
  QProcess xvfb;
  xvfb.setProgram("Xvfb");
  xvfb.setArguments({"-displayfd", "1", "-screen", "0", "320x120x24", "-nolisten", "tcp"});
  xvfb.start();
  if (!xvfb.waitForStarted(5000)) GTEST_SKIP() << "Xvfb does not start";
  ASSERT_TRUE(xvfb.waitForReadyRead(10000));
  const QByteArray display = xvfb.readLine().trimmed();
  ASSERT_FALSE(display.isEmpty());

  // The shot runs in a process of its own, on the X display. Its keyboard
  // library reads strings the way the strict string check rejects.
  const std::filesystem::path output = std::filesystem::absolute("fresh_highlight_row.png");
  std::filesystem::remove(output);
  QProcess shot;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", ":" + QString::fromLatin1(display));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QT_QUICK_BACKEND", "software");
  env.insert("ASAN_OPTIONS", "detect_leaks=1:strict_string_checks=0");
  shot.setProcessEnvironment(env);
  shot.setProcessChannelMode(QProcess::ForwardedChannels);
  shot.start(OSTRAVANE_ROW_SHOT, {QString::fromStdString(output.string())});
  ASSERT_TRUE(shot.waitForFinished(60'000));
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  ASSERT_EQ(shot.exitCode(), 0);

  const QImage image(QString::fromStdString(output.string()));
  ASSERT_FALSE(image.isNull());
  // The leading bar in full accent, the row tinted at 16 %.
  const QColor bar = image.pixelColor(0, 20);
  const QColor tint = image.pixelColor(200, 20);
  EXPECT_LT(bar.red(), 40);
  EXPECT_GT(bar.blue(), 200);
  EXPECT_NEAR(tint.red(), 255 - 0.16 * (255 - 0x0a), 6);
  EXPECT_NEAR(tint.green(), 255 - 0.16 * (255 - 0x60), 6);
  EXPECT_NEAR(tint.blue(), 255, 6);
}

}  // namespace
