#pragma once
// The tray icon: a symbol chosen from the sync state and the unread
// notifications, turning while files move unless "reduceLogoMotion" is on;
// with no symbol, the application's own mark ("MenuBarIcon").

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_kit/sync_state.hpp"

namespace ostravane_app {

class AppModel;
class Prefs;

struct MenuBarIcon {
  static constexpr const char* kAsset = "MenuBarIcon";
  std::optional<std::string> symbol;  // none: the asset, with no effect
  bool busy = false;
  // The symbol's name, or the asset's.
  std::string image() const { return symbol.value_or(kAsset); }
  bool operator==(const MenuBarIcon&) const = default;
};

MenuBarIcon menu_bar_icon(const ostravane_kit::SyncState& state, int unread_notifications,
                          bool reduce_logo_motion);

// Follows the model: computes the icon again whenever the model publishes a
// change, and hands each different icon to `show` (the current one at
// once). "reduceLogoMotion" is read from `prefs`
// at each computation.
class MenuBarIconFollower final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kReduceLogoMotion = "reduceLogoMotion";
  MenuBarIconFollower(AppModel& model, const Prefs& prefs,
                      std::function<void(const MenuBarIcon&)> show);
  ~MenuBarIconFollower() override;
  const MenuBarIcon& icon() const { return icon_; }
  // Computes the icon again now.
  Q_SLOT void refresh();

 private:
  AppModel& model_;
  std::unique_ptr<Prefs> prefs_;
  std::function<void(const MenuBarIcon&)> show_;
  MenuBarIcon icon_;
  bool shown_ = false;
};

}  // namespace ostravane_app
