#pragma once
// The application: the shell (main executor, QML engine, tray), the one
// application model over the desktop's services (the desktop's search of the
// person's files among them), its delegate, the tray
// icon that follows the model and the panel's models, and the socket through which a later start
// of the application hands over its links or a reopen.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ostravane_app/handover.hpp"
#include "ostravane_platform/hot_key.hpp"

namespace ostravane_mount {
class MountingSystem;
}
namespace ostravane_platform {
class WindowHost;
}

namespace ostravane_platform {
class MainExecutor;
}

namespace ostravane_app {

class AppDelegate;
class CommandLineTool;
class AppWindowContents;
class OnboardingContext;
class AppModel;
class AskChatModel;
class AskFileActions;
class AskFiles;
class AskLinks;
class AskMarkdownCache;
class AskMenusModel;
class ChatColumnModel;
class ChatListModel;
class ClipboardHistory;
class DesktopApp;
class DesktopSearch;
class MenuBarIconFollower;
class MenuPanelModel;
class SettingsWindowModel;
class ShelfSectionModel;
class UpdateBannerModel;

// The launcher's global shortcut as the application makes it: the X11 key
// grab, whose press only posts `action` to `main`, so that the action runs
// in a turn of its own, never inside the read of the X events (a panel it
// shows cannot re-enter that read).
std::function<std::unique_ptr<ostravane_platform::HotKeyRegistrar>(std::function<void()> action)>
desktop_hot_key(std::shared_ptr<ostravane_platform::MainExecutor> main);

// The `ostravane` command's link for the running executable (`self`, the
// resolved ostravane-desktop): /usr/local/bin/ostravane to the companion
// tool beside it, pkexec when the person's rights do not do.
std::shared_ptr<CommandLineTool> desktop_command_line(const std::filesystem::path& self);

class OstravaneApp final : public QObject {
  Q_OBJECT
 public:
  // The interface's language as the person picked it in the settings, in
  // force for this process's texts; call before the first text.
  static void use_saved_language();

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
  std::unique_ptr<DesktopSearch> search_;
  // The windows by key, and what each shows.
  std::unique_ptr<ostravane_platform::WindowHost> window_host_;
  std::shared_ptr<AppWindowContents> contents_;
  // The Ask chat's one model: made before the model, so its files load
  // long before a window opens.
  std::shared_ptr<AskChatModel> ask_;
  std::unique_ptr<AppModel> model_;
  // What the chat's answer rows share: the file store behind the cards
  // (its posters on the shell's engine as "askposter"), the markdown
  // cache, the link handler and the cards' actions.
  std::unique_ptr<AskFiles> ask_files_;
  std::unique_ptr<AskMarkdownCache> ask_cache_;
  std::unique_ptr<AskLinks> ask_links_;
  std::unique_ptr<AskFileActions> ask_actions_;
  // The Ask window's models over the chat model and the app model.
  std::unique_ptr<AskMenusModel> ask_menus_;
  std::unique_ptr<ChatListModel> ask_list_;
  std::unique_ptr<ChatColumnModel> ask_column_;
  std::unique_ptr<SettingsWindowModel> settings_window_;
  std::unique_ptr<OnboardingContext> onboarding_;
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
