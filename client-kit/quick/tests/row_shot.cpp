// Shows a highlighted row in a window on the X display and saves what the
// window shows as a PNG: row_shot <output.png>. Run by the effects tests
// under Xvfb.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <cstdio>

#include "ostravane_kit_quick/quick.hpp"

// The desktop libraries under Qt keep caches for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon\nleak:libX11\n";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: row_shot <output.png>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  ostravane_kit::register_quick_types();
  QQuickView view;
  view.setColor(Qt::white);
  QQmlComponent component(view.engine());
  component.setData(
      "import QtQuick\nimport Ostravane.Kit 1.0\n"
      "Item { width: 300; height: 40\n"
      "  FreshHighlight { anchors.fill: parent; fresh: true; accent: '#0a60ff' }\n"
      "  Text { x: 12; anchors.verticalCenter: parent.verticalCenter; text: 'Budget.xlsx' } }",
      QUrl("file:///shot.qml"));
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (root == nullptr) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  view.setContent(QUrl(), &component, root);
  view.resize(300, 40);
  view.show();
  QElapsedTimer timer;
  timer.start();
  while (!view.isExposed() && timer.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  const QImage shot = view.grabWindow();
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "png")) {
    std::fprintf(stderr, "no picture of the window\n");
    return 1;
  }
  return 0;
}
