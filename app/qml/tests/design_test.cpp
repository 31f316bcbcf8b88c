// The design system's QML: every file loads offscreen without a warning,
// the styles' metrics on both sides of their switches, the palette in both
// appearances, the brand mark's sizes and the file drag's data.

#include "ostravane_app_qml/design.hpp"

#include <QDir>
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

#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"

// Called by LeakSanitizer when the tests are built with it. Leaks whose stack passes through one
// of these two libraries are dropped; others are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

// The application comes first and the QML types after it. Calling this again is harmless for the
// types: register_design_types() does its work once, behind a static.
QGuiApplication& application() {
  auto* app = ostravane_testing::qt_application<QGuiApplication>("offscreen");
  register_design_types();
  return *app;
}

// An engine that fails the test on every warning, and the object `qml` makes.
class Loaded {
 public:
  // Makes the object in the order that lets failures show: symbols, then the warning handler, then
  // the component. A constructor cannot use the ASSERT macros, so a failed creation is recorded
  // and leaves the object null; tests check get() before they use -> or [], which do not.
  explicit Loaded(const QString& qml) {
    // The symbols some styles draw (the search field's magnifying glass).
    ostravane_platform::SymbolCatalog::install(engine_);
    // Stays connected as long as the engine lives, so a warning caused later, by a property a test
    // sets, fails that test too.
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    QQmlComponent component(&engine_);
    component.setData(("import QtQuick\nimport Ostravane.Design 1.0\n" + qml).toUtf8(),
                      QUrl("file:///test.qml"));
    object_.reset(component.create());
    if (!object_) ADD_FAILURE() << component.errorString().toStdString();
    // Delivers what was posted during creation, so tests read settled values.
    QCoreApplication::processEvents();
  }
  QObject* operator->() const { return object_.get(); }
  QObject* get() const { return object_.get(); }
  // A misspelt name gives an invalid QVariant, which converts to 0, false or an empty string. A
  // check that expects one of those would pass on a name that does not exist.
  QVariant operator[](const char* name) const { return object_->property(name); }
  // The palette of this engine alone, the object its QML sees as OV. setDark() on it leaves other
  // Loaded objects as they are.
  DesignPalette* ov() {
    return engine_.singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

 private:
  QGuiApplication& app_ = application();  // before the engine
  QQmlEngine engine_;
  // Declared after the engine and so destroyed before it, as the object's bindings need the engine
  // while they live.
  std::unique_ptr<QObject> object_;
};

TEST(DesignQmlTest, EveryFileLoadsWithoutAWarning) {
  application();
  const QDir dir(OSTRAVANE_QML_DIR);
  const QStringList files = dir.entryList({"*.qml"}, QDir::Files);
  // Guards against a wrong folder: with an empty list the loop would check nothing and the test
  // would pass.
  ASSERT_GE(files.size(), 12);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // Drops ".qml": the file Pill.qml gives the type Pill, which is then created by that name.
    const QString type = file.chopped(4);
    if (type == "Shadow") continue;  // the styles' own part, loaded through them
    // These two are loaded around a child, as in "Panel { Text { text: 'x' } }"; the others are
    // created empty.
    const char* children = type == "Panel" || type == "FileDrag" ? "Text { text: 'x' }" : "";
    Loaded object(QStringLiteral("%1 { %2 }").arg(type, QLatin1String(children)));
    ASSERT_NE(object.get(), nullptr);
  }
}

TEST(DesignQmlTest, TheFormPiecesFadeWhileDisabledAndTheSecureFieldMasks) {
  application();
  struct Case {
    const char* qml;
    double opacity;
  };
  const Case cases[] = {
      {"GroupedForm { objectName: 'p' }", 1},
      {"GroupedForm { objectName: 'p'; enabled: false }", 0.45},
      {"FormSection { objectName: 'p'; header: 'H'; footer: 'F' }", 1},
      {"FormSection { objectName: 'p'; enabled: false }", 0.45},
      {"SecureField { objectName: 'p' }", 1},
      {"SecureField { objectName: 'p'; enabled: false }", 0.45},
      // Disabled through the item that holds it.
      {"Item { enabled: false; SecureField { objectName: 'p' } }", 0.45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qml);
    Loaded object(QString::fromUtf8(c.qml));
    ASSERT_NE(object.get(), nullptr);
    // findChild searches below an object and not the object itself, so the root's own name is
    // tried first. In the last case the root is the plain Item and the field is found inside it.
    QObject* piece = object->objectName() == "p" ? object.get() : object->findChild<QObject*>("p");
    ASSERT_NE(piece, nullptr);
    // Read from the named piece, not its holder: in the last case the Item is the one disabled,
    // and the field inside must fade by itself.
    EXPECT_DOUBLE_EQ(piece->property("opacity").toDouble(), c.opacity);
  }
  Loaded field("SecureField { text: 'hunter2' }");
  EXPECT_EQ(field["echoMode"].toInt(), 2);  // TextInput.Password
  // displayText is what the field draws, while its text property still holds what was typed.
  EXPECT_NE(field["displayText"].toString(), "hunter2");
}

// Each row builds one button and reads back its computed metrics. The heights sit on both sides of
// a switch: a Pill of 36 has a 13 label and 14 padding, one of 37 has 16 and 22. A key narrows the
// trailing side, from 14 to 10 on a low Pill and to 8 on an OutlinePill. Disabled wins over
// pressed: a Pill with both has 0.35, not 0.82. OutlinePill and Quiet keep their resting fill
// opacity when disabled.
TEST(DesignQmlTest, ButtonMetricsOnBothSidesOfTheirSwitches) {
  struct Case {
    const char* qml;
    double label_size;
    double leading;  // leading padding (Filled, Quiet: each side)
    double trailing;
    double fill_opacity;
    double radius;  // Filled and Quiet only; -1 where the shape is a capsule
  };
  const Case cases[] = {
      {"Pill { height: 36; text: 'Go' }", 13, 14, 14, 1, -1},
      {"Pill { height: 37; text: 'Go' }", 16, 22, 22, 1, -1},
      {"Pill { height: 28; key: '⏎' }", 13, 14, 10, 1, -1},
      {"Pill { height: 48; key: '⏎' }", 16, 22, 10, 1, -1},
      {"Pill { height: 32; down: true }", 13, 14, 14, 0.82, -1},
      {"Pill { height: 32; enabled: false }", 13, 14, 14, 0.35, -1},
      {"Pill { height: 32; enabled: false; down: true }", 13, 14, 14, 0.35, -1},
      {"Item { enabled: false; Pill { objectName: 'b'; height: 32 } }", 13, 14, 14, 0.35, -1},
      {"Filled { height: 30 }", 12, 10, 10, 1, 7},
      {"Filled { height: 32 }", 13, 16, 16, 1, 9},
      {"Filled { height: 40; down: true }", 13, 16, 16, 0.8, 9},
      {"Filled { height: 36; enabled: false; down: true }", 13, 16, 16, 0.35, 9},
      {"OutlinePill { height: 34 }", 13, 14, 14, 0.04, -1},
      {"OutlinePill { height: 34; key: 'K' }", 13, 14, 8, 0.04, -1},
      {"OutlinePill { height: 34; down: true }", 13, 14, 14, 0.1, -1},
      {"OutlinePill { height: 34; enabled: false }", 13, 14, 14, 0.04, -1},
      {"Quiet { height: 24 }", 12, 10, 10, 0.06, 7},
      {"Quiet { height: 28; down: true }", 12, 10, 10, 0.12, 7},
      {"Quiet { height: 28; enabled: false }", 12, 10, 10, 0.06, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qml);
    Loaded root(QString::fromUtf8(c.qml));
    ASSERT_NE(root.get(), nullptr);
    // Picks the button named 'b' when the root is an unnamed holder, as in the row that disables a
    // Pill through its parent; otherwise the root is the button.
    QObject* button = root->objectName().isEmpty() && root->findChild<QObject*>("b")
                          ? root->findChild<QObject*>("b")
                          : root.get();
    // The sizes and paddings are whole numbers and compare exactly; the opacity below is a
    // fraction and gets DoubleEQ's small tolerance.
    EXPECT_EQ(button->property("labelSize").toDouble(), c.label_size);
    EXPECT_EQ(button->property("leftPadding").toDouble(), c.leading);
    EXPECT_EQ(button->property("rightPadding").toDouble(), c.trailing);
    EXPECT_DOUBLE_EQ(button->property("fillOpacity").toDouble(), c.fill_opacity);
    if (c.radius >= 0) {
      EXPECT_EQ(button->property("radius").toDouble(), c.radius);
    }
  }
}

TEST(DesignQmlTest, PillColoursInBothAppearances) {
  Loaded pill("Pill { height: 32 }");
  ASSERT_NE(pill.get(), nullptr);
  DesignPalette* ov = pill.ov();
  ASSERT_NE(ov, nullptr);
  struct Case {
    bool dark;
    QColor fill;
    QColor label;
    QColor accent;
  };
  // The numbers repeat those of ink(), onInk() and accent() in design.cpp, so a colour changed
  // there has to be changed here as well.
  for (const Case& c : {Case{false, QColor::fromRgbF(0.04, 0.04, 0.047), Qt::white,
                             QColor::fromRgbF(0.184, 0.42, 1.0)},
                        Case{true, QColor::fromRgbF(0.96, 0.96, 0.96), Qt::black,
                             QColor::fromRgbF(0.42, 0.584, 1.0)}}) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    // Emits changed(), which makes the pill's bindings read the palette again; the same pill is
    // used for both appearances, so a binding that missed the signal would fail the second round.
    ov->setDark(c.dark);
    QCoreApplication::processEvents();
    // rgb() compares eight bits per channel and leaves out alpha, which is checked on the next
    // line. Full QColor equality would also compare the finer stored values.
    EXPECT_EQ(pill["fillColor"].value<QColor>().rgb(), c.fill.rgb());
    EXPECT_EQ(pill["fillColor"].value<QColor>().alphaF(), 1.0f);
    EXPECT_EQ(pill["labelColor"].value<QColor>(), c.label);
    EXPECT_EQ(ov->accent().rgb(), c.accent.rgb());
    // Hairline and wash follow the primary colour at their opacities.
    EXPECT_EQ(ov->hairline().rgb(), ov->primary().rgb());
    // The tolerance allows for alpha being stored in steps, so 0.08 does not come back exactly.
    EXPECT_NEAR(ov->hairline().alphaF(), 0.08, 0.005);
    EXPECT_NEAR(ov->wash().alphaF(), 0.05, 0.005);
  }
  // Disabled: the same ink at 0.35.
  pill->setProperty("enabled", false);
  // The pill is still in the dark appearance here, left so by the last round of the loop.
  EXPECT_NEAR(pill["fillColor"].value<QColor>().alphaF(), 0.35, 0.005);
  // Back to following the desktop's palette (light offscreen).
  ov->resetDark();
  // With its own value cleared, the palette falls through to the application's setting, then the
  // desktop's, then the window colour's lightness. The first two are shared by the whole process,
  // so a test that changed them and did not put them back would break this.
  EXPECT_FALSE(ov->dark());
}

TEST(DesignQmlTest, StatusChipIsAPillUntilDone) {
  // The snippet adds a `runs` counter of its own to the chip, and the action raises it, so the
  // test can see from outside that the action ran.
  Loaded chip(
      "StatusChip { property int runs: 0; actionTitle: 'Invite'; doneTitle: 'Invited';"
      " action: function() { runs += 1 } }");
  ASSERT_NE(chip.get(), nullptr);
  EXPECT_TRUE(chip["clickable"].toBool());
  auto* pill = chip["pill"].value<QObject*>();
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->property("height").toDouble(), 32);
  EXPECT_EQ(pill->property("key").toString(), "");
  EXPECT_EQ(pill->property("text").toString(), "Invite");
  // Emits the signal by name, without a mouse event, so this tests the link from pill to action
  // and not where a click lands.
  QMetaObject::invokeMethod(pill, "clicked");
  EXPECT_EQ(chip["runs"].toInt(), 1);

  chip->setProperty("done", true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(chip["clickable"].toBool());
  // Asked for again rather than through `pill`, as the object behind that pointer may be gone once
  // the chip is done.
  EXPECT_EQ(chip["pill"].value<QObject*>(), nullptr);
  // The same 32 as the pill had, so a row does not change height when its chip becomes done.
  EXPECT_EQ(chip["implicitHeight"].toDouble(), 32);
}

TEST(DesignQmlTest, BrandMarkScalesWithItsSize) {
  // The measures grow in proportion to the size: the stroke is a sixteenth and the inset an
  // eighth, so 64 gives 4 and 8, and 32 gives 2 and 4. The radius is 10/64 of the size, so it
  // halves from 10 to 5.
  for (const auto& [size, radius, stroke, inset] :
       {std::tuple{64.0, 10.0, 4.0, 8.0}, std::tuple{32.0, 5.0, 2.0, 4.0}}) {
    SCOPED_TRACE(size);
    Loaded mark(QStringLiteral("BrandMark { size: %1 }").arg(size));
    ASSERT_NE(mark.get(), nullptr);
    EXPECT_EQ(mark["width"].toDouble(), size);
    EXPECT_EQ(mark["height"].toDouble(), size);
    EXPECT_EQ(mark["radius"].toDouble(), radius);
    EXPECT_EQ(mark["strokeWidth"].toDouble(), stroke);
    EXPECT_EQ(mark["inset"].toDouble(), inset);
  }
}

TEST(DesignQmlTest, FileDragCarriesTheFileItFindsAtTheStart) {
  ostravane_testing::TempDir dir;
  // The space and the '#' are there on purpose. They must be encoded, as "plan%20b%231.md"; a bare
  // '#' would begin a fragment and cut the file name short.
  const auto file = dir / "plan b#1.md";
  const auto file_url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  ostravane_testing::write_file(file, "# plan");

  Loaded none("FileDrag { Text { text: 'row' } }");
  EXPECT_FALSE(none["draggable"].toBool());

  // The encoded address holds "%20" and "%23", which arg() would take for place markers, so it has
  // to be the last value filled in.
  Loaded drag(QStringLiteral("FileDrag { url: '%1'; Text { text: 'row' } }")
                  .arg(file_url.toString(QUrl::FullyEncoded)));
  EXPECT_TRUE(drag["draggable"].toBool());
  QVariant data;
  // A function written in QML returns a QVariant when called from C++, which is why the result is
  // taken as one and then read as a map.
  QMetaObject::invokeMethod(drag.get(), "dragData", Q_RETURN_ARG(QVariant, data));
  // The line ends in "\r\n" because the text/uri-list format ends each line that way.
  EXPECT_EQ(data.toMap().value("text/uri-list").toString(),
            file_url.toString(QUrl::FullyEncoded) + "\r\n");

  // Gone before the drag starts: it still drags, carrying nothing.
  std::filesystem::remove(file);
  QMetaObject::invokeMethod(drag.get(), "dragData", Q_RETURN_ARG(QVariant, data));
  EXPECT_TRUE(drag["draggable"].toBool());
  EXPECT_TRUE(data.toMap().isEmpty());
}

TEST(DesignQmlTest, ScreenshotUnderXvfb) {
  // The shot is a program of its own on the X display, as
  // scripts/screenshots.sh runs it.
  auto& display = ostravane_testing::XvfbDisplay::shared();
  if (!display.running()) GTEST_SKIP() << display.reason();
  // Made absolute so that the other program gets a full path. The folder lies in the working
  // directory and is left there, so the pictures can be looked at after a run.
  const std::filesystem::path out = std::filesystem::absolute("design-shots");
  // Clears an earlier run's pictures, which could otherwise pass for this run's.
  std::filesystem::remove_all(out);
  // design_shot does not create its folder, so it has to exist before the program starts.
  std::filesystem::create_directories(out);
  QProcess shot;
  // A copy of this process's environment. Each insert replaces a variable's whole value, so
  // options already in ASAN_OPTIONS are not kept for the shot.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  // The shot draws through the display's OpenGL driver, whose modules are
  // gone before the leak check could name what they keep; its keyboard
  // library reads strings the way the strict string check rejects.
  env.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
  shot.setProcessEnvironment(env);
  // Passes the program's output on to the test's own, so the QML warnings it prints can be read
  // there.
  shot.setProcessChannelMode(QProcess::ForwardedChannels);
  shot.start(OSTRAVANE_DESIGN_SHOT, {QString::fromStdString(out.string())});
  // Also false when the program could not be started. The limit leaves ample room for three
  // pictures that wait up to ten seconds each for their frames.
  ASSERT_TRUE(shot.waitForFinished(120'000));
  ASSERT_EQ(shot.exitCode(), 0);
  for (const char* name : {"design-light.png", "design-dark.png", "brand-mark.png"}) {
    SCOPED_TRACE(name);
    const QImage image(QString::fromStdString((out / name).string()));
    ASSERT_FALSE(image.isNull());
    // Rules out a tiny window grabbed before its content was sized; the narrowest picture, the
    // brand marks, is 184 wide at a scale of one.
    EXPECT_GT(image.width(), 100);
  }
}

}  // namespace
}  // namespace ostravane_app
