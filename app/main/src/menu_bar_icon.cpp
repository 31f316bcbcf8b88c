/*
 * Turns the sync state, the unread count and the reduced-motion preference into a tray icon, and
 * keeps that icon current. The follower recomputes it on the model's parameterless signals and
 * passes it to the show callback only when it differs from the last one shown.
 */
#include "ostravane_app/menu_bar_icon.hpp"

#include <QMetaMethod>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/prefs.hpp"

namespace ostravane_app {

MenuBarIcon menu_bar_icon(const ostravane_kit::SyncState& state, int unread_notifications,
                          bool reduce_logo_motion) {
  using Kind = ostravane_kit::SyncState::Kind;
  MenuBarIcon icon;
  switch (state.kind()) {
    case Kind::server_unreachable:
    case Kind::offline:
      icon.symbol = "externaldrive.badge.xmark";
      break;
    case Kind::failed:
      icon.symbol = "externaldrive.badge.exclamationmark";
      break;
    case Kind::paused:
      icon.symbol = "externaldrive.badge.minus";
      break;
    case Kind::uploading:
    case Kind::downloading:
      icon.symbol = "arrow.triangle.2.circlepath";
      icon.busy = !reduce_logo_motion;
      break;
    case Kind::signed_out:
    case Kind::connecting:
    case Kind::up_to_date:
      // Unread notifications change the symbol only in these quiet states: with 3 unread, an
      // upload still shows the arrows and a pause still shows the minus.
      if (unread_notifications > 0) icon.symbol = "externaldrive.badge.exclamationmark";
      break;
  }
  return icon;
}

MenuBarIconFollower::MenuBarIconFollower(AppModel& model, const Prefs& prefs,
                                         std::function<void(const MenuBarIcon&)> show)
    : model_(model), prefs_(std::make_unique<Prefs>(prefs)), show_(std::move(show)) {
  // Every change the model publishes, as the icon reads the preference too.
  const QMetaObject& meta = AppModel::staticMetaObject;
  const int slot = staticMetaObject.indexOfSlot("refresh()");
  // Starting past QObject's own methods leaves out destroyed(), which would otherwise run refresh
  // on a model being torn down.
  for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0) {
      QMetaObject::connect(&model_, i, this, slot);
    }
  }
  refresh();
}

MenuBarIconFollower::~MenuBarIconFollower() = default;

void MenuBarIconFollower::refresh() {
  // Read anew at each refresh, so a changed preference shows at the model's next signal.
  const bool reduce = prefs_->boolean(kReduceLogoMotion).value_or(false);
  auto icon = menu_bar_icon(model_.sync_state(), model_.unread_notification_count(), reduce);
  // Without shown_, a first icon equal to the default-constructed icon_ would never reach the
  // callback.
  if (shown_ && icon == icon_) return;
  icon_ = std::move(icon);
  shown_ = true;
  if (show_) show_(icon_);
}

}  // namespace ostravane_app
