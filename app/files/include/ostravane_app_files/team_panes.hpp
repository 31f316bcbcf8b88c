#pragma once
// The settings window's two team tabs from this component: the Forks tab
// of the Spaces pane and the Automations tab of the Workspace pane.

#include <QUrl>

namespace ostravane_app {

// Registers the modules the two tabs import (the settings window's and the
// design's among them) and keeps this one in the program; call once
// before loading QML that imports "Ostravane.Files".
void register_team_pane_types();

// The tabs' views in the settings window's registry: "spaces/forks" and
// "workspace/automations".
void register_team_panes();

QUrl forks_pane_view();
QUrl automations_pane_view();

}  // namespace ostravane_app
