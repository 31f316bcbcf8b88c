#include "ostravane_app_clipboard/clip_presentation.hpp"
#include "ostravane_app_launcher_view/launcher_view_model.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_kit_quick/quick.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_Launcher();

namespace ostravane_app {

void register_launcher_view_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_design_types();
  register_clipboard_types();
  ostravane_kit::register_quick_types();
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_Launcher;
  Q_UNUSED(registration);
}

}  // namespace ostravane_app
