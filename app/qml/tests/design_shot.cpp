// Draws every style of the design system at each height the application
// uses (normal, pressed, disabled), in the light and the dark appearance,
// and the brand mark at 24, 32 and 64, in windows on the X display, and
// saves what they show: design_shot <folder> writes design-light.png,
// design-dark.png and brand-mark.png there. Run by scripts/screenshots.sh
// and the design tests under Xvfb.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <cstdio>

#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"

// LeakSanitizer looks this function up by its unmangled name, hence the extern "C", and reads one
// rule per line. "leak:libX11" drops a leak report whose stack has a frame matching that text, so
// the patterns cover what the desktop and graphics libraries keep until exit. In a build without
// the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon\nleak:libX11\n"
         "leak:libGLX\nleak:libLLVM\nleak:dri.so\nleak:swrast\n";
}

namespace {

// One row per style and height: its normal, pressed and disabled looks.
constexpr const char* kSheet = R"qml(
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    id: sheet
    color: OV.dark ? "#1e1e1e" : "#f4f4f5"
    width: grid.implicitWidth + 48
    height: grid.implicitHeight + 48

    Column {
        id: grid
        x: 24; y: 24
        spacing: 14
        Grid {
            columns: 2
            columnSpacing: 40
            rowSpacing: 6
            Repeater {
                // Each style at each height the application uses.
                model: [
                    { style: "Pill", height: 28, extra: "" }, { style: "Pill", height: 32, extra: "" },
                    { style: "Pill", height: 34, extra: "" }, { style: "Pill", height: 48, extra: "" },
                    { style: "Pill", height: 32, extra: "key" }, { style: "Pill", height: 48, extra: "key" },
                    { style: "OutlinePill", height: 28, extra: "" }, { style: "OutlinePill", height: 34, extra: "" },
                    { style: "OutlinePill", height: 36, extra: "" }, { style: "OutlinePill", height: 40, extra: "" },
                    { style: "OutlinePill", height: 34, extra: "key" }, { style: "Quiet", height: 24, extra: "" },
                    { style: "Filled", height: 32, extra: "" }, { style: "Filled", height: 36, extra: "" },
                    { style: "Filled", height: 40, extra: "" }, { style: "Filled", height: 32, extra: "danger" },
                    { style: "Quiet", height: 28, extra: "" },
                ]
                delegate: Row {
                    id: styleRow
                    required property var modelData
                    spacing: 8
                    Text {
                        width: 150
                        height: 52
                        verticalAlignment: Text.AlignVCenter
                        text: styleRow.modelData.style + " " + styleRow.modelData.height
                              + (styleRow.modelData.extra.length ? " (" + styleRow.modelData.extra + ")" : "")
                        color: OV.secondary
                        font.pointSize: 9
                    }
                    Repeater {
                        model: ["normal", "pressed", "disabled"]
                        delegate: Item {
                            id: look
                            required property string modelData
                            width: child.item ? child.item.implicitWidth : 0
                            height: 52
                            Loader {
                                id: child
                                anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/qt-project.org/imports/Ostravane/Design/" + styleRow.modelData.style + ".qml"
                                onLoaded: {
                                    const row = styleRow.modelData
                                    item.height = row.height
                                    item.text = look.modelData === "normal" ? "Continue" : look.modelData === "pressed" ? "Pressed" : "Disabled"
                                    if (look.modelData === "pressed") item.down = true
                                    item.enabled = look.modelData !== "disabled"
                                    if (row.extra === "key") item.key = row.style === "Pill" ? "\u23ce" : "K"
                                    if (row.extra === "danger") item.color = OV.danger
                                }
                            }
                        }
                    }
                }
            }
        }
        Row {
            spacing: 12
            Text { width: 150; height: 40; text: "FieldStyle"; color: OV.secondary; font.pointSize: 9; verticalAlignment: Text.AlignVCenter }
            FieldStyle { height: 32; width: 180; placeholderText: "Search files" }
            FieldStyle { height: 36; width: 180; text: "Quarterly plan" }
            FieldStyle { height: 40; width: 180; text: "name@example.com" }
        }
        Row {
            spacing: 12
            Text { width: 150; height: 40; text: "StatusChip, hints"; color: OV.secondary; font.pointSize: 9; verticalAlignment: Text.AlignVCenter }
            StatusChip { actionTitle: "Invite"; doneTitle: "Invited"; done: false; anchors.verticalCenter: parent.verticalCenter }
            StatusChip { actionTitle: "Invite"; doneTitle: "Invited"; done: true; anchors.verticalCenter: parent.verticalCenter }
            KeyHint { key: "\u2318K"; anchors.verticalCenter: parent.verticalCenter }
            ActionHint { title: "Open"; key: "\u23ce"; anchors.verticalCenter: parent.verticalCenter }
        }
        Row {
            spacing: 6
            Text { width: 150; height: 24; text: "AgentBadge"; color: OV.secondary; font.pointSize: 9; verticalAlignment: Text.AlignVCenter }
            Text { text: "Build bot"; color: OV.primary; font.pointSize: 13; font.weight: Font.Medium; anchors.verticalCenter: parent.verticalCenter }
            AgentBadge { anchors.verticalCenter: parent.verticalCenter }
        }
        Row {
            spacing: 12
            Text { width: 150; height: 96; text: "Panel"; color: OV.secondary; font.pointSize: 9; verticalAlignment: Text.AlignVCenter }
            Item {
                width: 320; height: 96
                Panel {
                    x: 10; y: 6; width: 300; height: 70; radius: 14
                    Text { anchors.centerIn: parent; text: "A floating card"; color: OV.primary; font.pointSize: 13 }
                }
            }
        }
    }
}
)qml";

// The size is worked out by hand from the three marks. The width is 24 + 32 + 64 = 120 plus four
// times 16 for two margins and two gaps, 184 in all; the height is the largest mark plus 16 above
// and below, 96. A mark added to the row needs its size and one more gap added here.
constexpr const char* kMarks = R"qml(
import QtQuick
import Ostravane.Design 1.0

Rectangle {
    color: "white"
    width: 24 + 32 + 64 + 4 * 16
    height: 64 + 32
    Row {
        x: 16; y: 16
        spacing: 16
        BrandMark { size: 24; anchors.verticalCenter: parent.verticalCenter }
        BrandMark { size: 32; anchors.verticalCenter: parent.verticalCenter }
        BrandMark { size: 64 }
    }
}
)qml";

// Draws one QML text in a window of its own and saves the picture to `path`. Each call has a fresh
// view and engine, so the appearance set for one picture does not carry over to the next. It
// returns false, with nothing saved, when the palette is not registered, the text makes no item,
// QML gave a warning or the grab came back empty; a failed save also returns false.
bool shoot(const char* qml, bool dark, const QString& path) {
  QQuickView view;
  // Done before any QML is created, so that styles which draw symbols find them on their first
  // load.
  ostravane_platform::SymbolCatalog::install(*view.engine());
  // Needs register_design_types() to have run: without it qmlTypeId finds no such type and the
  // pointer is null. The engine makes the singleton here and hands the same object to the sheet as
  // OV.
  auto* ov = view.engine()->singletonInstance<ostravane_app::DesignPalette*>(
      qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  if (ov == nullptr) return false;
  // Set before the sheet exists, so its bindings start in the right appearance. This choice comes
  // first in DesignPalette::dark(), ahead of the application's setting and the desktop's palette.
  ov->setDark(dark);
  // A style the sheet cannot load (a wrong path, an error in its file) is a
  // warning, and the sheet would be drawn without it.
  bool warned = false;
  // Connected before the component is created, because a Loader that fails inside the sheet leaves
  // the root object valid and shows up here alone.
  QObject::connect(view.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError>& warnings) {
    for (const auto& w : warnings) std::fprintf(stderr, "%s\n", qPrintable(w.toString()));
    warned = true;
  });
  QQmlComponent component(view.engine());
  // The text is compiled from memory. The address names no real file; it is the base for relative
  // references and the name printed in warnings.
  component.setData(qml, QUrl("file:///shot.qml"));
  // Null when the text does not compile, and also when its root is not a visual item.
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (root == nullptr) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return false;
  }
  // The window follows the root's size. The sheet binds its own size to its grid plus 48, so the
  // window grows as the rows load.
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  // Shows the item already created above instead of loading a source, so a failed creation has
  // been dealt with before the window appears.
  view.setContent(QUrl(), &component, root);
  view.show();
  // Shown, and grown to the sheet's size once its rows have loaded and been
  // laid out: a few frames drawn at one size.
  int frames = 0;
  // Starts as an invalid size, which no window has, so the first frame counts as a change of size.
  QSize drawn;
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
    // Counts frames in a row that kept the size of the one before. With frames at sizes A, B, B,
    // B, B the count goes 0, 0, 1, 2, 3, so the wait below ends at the fourth frame of size B.
    frames = view.size() == drawn ? frames + 1 : 0;
    drawn = view.size();
    // Asks for another frame. A still scene would otherwise stop drawing and the count would never
    // reach three.
    view.update();
  });
  QElapsedTimer timer;
  timer.start();
  // Frames come from events, so the loop has to keep processing them. After ten seconds it gives
  // up, so a display that never exposes the window cannot hang the program, and the grab below is
  // tried with what there is.
  while ((!view.isExposed() || frames < 3) && timer.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Looked at after the wait, so that warnings from creation and from the frames drawn since both
  // count.
  if (warned) return false;
  const QImage shot = view.grabWindow();
  // The format is named, so it does not depend on the path's suffix. Saving fails when the folder
  // does not exist, as nothing here creates it.
  if (shot.isNull() || !shot.save(path, "png")) {
    std::fprintf(stderr, "no picture of %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

// Exits with 0 when all three pictures were saved, 1 when one failed and 2 on wrong arguments; the
// test in design_test.cpp relies on the 0.
int main(int argc, char** argv) {
  // Checked before the application object is made, so the usage line appears even where there is
  // no display.
  if (argc != 2) {
    std::fprintf(stderr, "usage: design_shot <folder>\n");
    return 2;
  }
  // Has to exist before the first window, and outlives them all because the views are local to
  // shoot().
  QGuiApplication app(argc, argv);
  ostravane_app::register_design_types();
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // The chain stops at the first failure, and the pictures after it are not attempted.
  const bool ok = shoot(kSheet, false, out.filePath("design-light.png")) &&
                  shoot(kSheet, true, out.filePath("design-dark.png")) &&
                  shoot(kMarks, false, out.filePath("brand-mark.png"));
  return ok ? 0 : 1;
}
