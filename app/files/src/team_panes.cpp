#include "ostravane_app_files/team_panes.hpp"

#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/settings_services.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_Files();

namespace ostravane_app {

void register_team_pane_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_settings_types();
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_Files;
  Q_UNUSED(registration);
}

QUrl forks_pane_view() {
  return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Ostravane/Files/ForksPane.qml"));
}

QUrl automations_pane_view() {
  return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Ostravane/Files/AutomationsPane.qml"));
}

void register_team_panes() {
  register_team_pane_types();
  HostedPanes::add("spaces/forks", forks_pane_view());
  HostedPanes::add("workspace/automations", automations_pane_view());
}

}  // namespace ostravane_app
