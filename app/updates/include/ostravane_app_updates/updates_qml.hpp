#pragma once
// The update checker's views as the QML module "Ostravane.Updates" 1.0
// (its files under qrc:/qt-project.org/imports/Ostravane/Updates/):
//   UpdateBanner       the panel's banner (needs `model`, an UpdateBannerModel)
//   UpdateSettingsRow  the settings' version row (needs `model`, an
//                      UpdateSettingsRowModel)
// They draw with "Ostravane.Design"; the engine needs the symbol catalog's
// image provider.

namespace ostravane_app {

// Registers the modules the views import and keeps this one in the
// program; call once before loading QML that imports it.
void register_update_types();

}  // namespace ostravane_app
