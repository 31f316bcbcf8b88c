#include "ostravane_app_preview/preview_qml.hpp"

#include <QtGlobal>

#include "ostravane_app_qml/design.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_Preview();

namespace ostravane_app {

void register_preview_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_design_types();
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_Preview;
  Q_UNUSED(registration);
}

}  // namespace ostravane_app
