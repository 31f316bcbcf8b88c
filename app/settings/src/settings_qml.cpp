#include "ostravane_app_settings/settings_qml.hpp"

#include "ostravane_app_panel/panel_qml.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_app_updates/updates_qml.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_Settings();

namespace ostravane_app {

void register_settings_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_design_types();
  register_update_types();  // the General pane's update row
  // The Uploads pane's rows are the panel's transfer rows.
  register_panel_types();
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_Settings;
  Q_UNUSED(registration);
}

}  // namespace ostravane_app
