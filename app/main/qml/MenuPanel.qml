// The tray's panel: the menu panel over the application's models (set in
// the root context before the panel is made), with the update banner below
// its sections.
import QtQuick
import Ostravane.Panel 1.0

MenuContentView {
    panel: menuPanel
    shelf: shelfSection
    updateBanner: Component {
        UpdateBanner {
            model: updateBannerModel
        }
    }
}
