#pragma once
// The application: the shell (main executor, QML engine, tray), the one
// application model over the desktop's services, its delegate, the tray
// icon that follows the model and the panel's models, and the socket through which a later start
// of the application hands over its links or a reopen.

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>

#include "ostravane_app/handover.hpp"

namespace ostravane_mount {
class MountingSystem;
}

namespace ostravane_app {

class AppDelegate;
class AppModel;
class ClipboardHistory;
class DesktopApp;
class MenuBarIconFollower;
class MenuPanelModel;
class ShelfSectionModel;
class UpdateBannerModel;

class OstravaneApp final : public QObject {
  Q_OBJECT
 public:
  // Needs the QApplication. `socket`: where later starts hand over (none:
  // they cannot). `mount_root`: where the spaces are mounted as folders
  // (none: ~/Ostravane).
  explicit OstravaneApp(std::optional<std::filesystem::path> socket,
                        std::optional<std::filesystem::path> mount_root = std::nullopt);
  ~OstravaneApp() override;

  // The application has launched: the model starts in a later turn, then
  // the start's own links (if any) follow.
  void launched(const HandoverRequest& own);

  DesktopApp& shell() { return *shell_; }
  AppModel& model() { return *model_; }
  AppDelegate& delegate() { return *delegate_; }
  // The application's one clipboard history.
  const std::shared_ptr<ClipboardHistory>& clipboard() const { return clipboard_; }
  bool listening() const { return listening_; }
  // What hosts the spaces' domains and mounts them (none without a home
  // folder).
  std::shared_ptr<ostravane_mount::MountingSystem> mounting() const { return mounting_; }
  // Unmounts every space and lets the host go, keeping the event loop's
  // posted work running meanwhile (a download in progress may need it);
  // also done when the application goes.
  void stop_hosting();

 private:
  std::unique_ptr<DesktopApp> shell_;
  std::shared_ptr<ostravane_mount::MountingSystem> mounting_;
  std::unique_ptr<AppModel> model_;
  std::shared_ptr<ClipboardHistory> clipboard_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<MenuPanelModel> menu_panel_;
  std::unique_ptr<ShelfSectionModel> shelf_section_;
  std::unique_ptr<MenuBarIconFollower> icon_;
  std::unique_ptr<UpdateBannerModel> update_banner_;
  std::unique_ptr<HandoverServer> handover_;
  bool listening_ = false;
};

}  // namespace ostravane_app
