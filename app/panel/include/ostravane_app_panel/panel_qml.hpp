#pragma once
// The panel's views and list models as the QML module "Ostravane.Panel" 1.0
// (qt_add_qml_module; its files under qrc:/qt-project.org/imports/Ostravane/Panel/):
//   MenuContentView   the tray's panel (needs `panel`, a MenuPanelModel, and
//                     `shelf`, a ShelfSectionModel)
//   SpacesSection, TransfersSection, RecentSection, ShelfSection
//                     its sections, each making its list model
//   SpaceListModel, TransferListModel, ActivityListModel, ShelfListModel
//                     the lists (panel_lists.hpp)
//   TransferRow       one transfer on one line (needs `transfer`, a
//                     transfer_row::row(); `panel` reveals its file)
//   MenuRowStyle      the clickable rows' button
// They draw with "Ostravane.Design" and animate with "Ostravane.Kit"; the
// engine needs the symbol catalog's image provider.

namespace ostravane_app {

// Registers the modules the panel imports and keeps the panel's own in the
// program; call once before loading QML that imports it.
void register_panel_types();

}  // namespace ostravane_app
