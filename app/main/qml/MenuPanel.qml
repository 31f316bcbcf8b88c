// The tray's panel: the menu panel over the application's models (`panel`,
// `shelf` and `updateBannerModel`, given as the tray makes it), with the
// update banner below its sections.
import QtQuick
import Ostravane.Panel 1.0
import Ostravane.Updates 1.0

MenuContentView {
    id: root
    required property var updateBannerModel
    updateBanner: Component {
        UpdateBanner {
            model: root.updateBannerModel
        }
    }
}
