/*
 * Registers the panel's QML components by name under Ostravane.Panel 1.0, after the resources and
 * the types of the design and quick modules; later calls do nothing.
 */
#include "ostravane_app_panel/panel_qml.hpp"

#include <QQmlEngine>
#include <QUrl>

#include "ostravane_app_qml/design.hpp"
#include "ostravane_kit_quick/quick.hpp"

// Stays outside the namespace because Q_INIT_RESOURCE declares a global symbol.
static void init_panel_resources() { Q_INIT_RESOURCE(ostravane_panel_qml); }

namespace ostravane_app {

void register_panel_types() {
  static bool done = false;
  if (done) return;
  done = true;
  init_panel_resources();
  register_design_types();
  ostravane_kit::register_quick_types();
  for (const char* name :
       {"MenuContentView", "ShelfSection", "ShelfRow", "TransferRow", "MenuRowStyle"}) {
    qmlRegisterType(QUrl(QStringLiteral("qrc:/ostravane/panel/%1.qml").arg(QLatin1String(name))),
                    "Ostravane.Panel", 1, 0, name);
  }
}

}  // namespace ostravane_app
