#pragma once
// The panel's views as the QML module "Ostravane.Panel" 1.0:
//   MenuContentView   the tray's panel (needs `panel`, a MenuPanelModel, and
//                     `shelf`, a ShelfSectionModel)
//   ShelfSection      the team shelf's section (needs `shelf`)
//   TransferRow       one transfer on one line (needs `transfer`, a
//                     transfer_row::row(); `panel` reveals its file)
//   MenuRowStyle      the clickable rows' button
// They draw with "Ostravane.Design" and animate with "Ostravane.Kit"; the
// engine needs the symbol catalog's image provider.

namespace ostravane_app {

// Registers the module (and the modules it imports); call once before
// loading QML that imports it.
void register_panel_types();

}  // namespace ostravane_app
