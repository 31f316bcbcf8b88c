#include "ostravane_app/ostravane_app.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QPointer>
#include <QQmlEngine>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "ostravane_app/app_delegate.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_windows.hpp"
#include "ostravane_app/cli_bridge.hpp"
#include "ostravane_app/command_line_tool.hpp"
#include "ostravane_app/desktop_app.hpp"
#include "ostravane_app/desktop_search.hpp"
#include "ostravane_app/menu_bar_icon.hpp"
#include "ostravane_app/permission_status.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_app/update_banner_model.hpp"
#include "ostravane_app/updater.hpp"
#include "ostravane_app/window_layout.hpp"
#include "ostravane_app_ai_apps/ai_apps_pane_view.hpp"
#include "ostravane_app_ask/ask_answer.hpp"
#include "ostravane_app_ask/ask_chat_column.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_file_actions.hpp"
#include "ostravane_app_ask/ask_files.hpp"
#include "ostravane_app_ask/ask_links.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"
#include "ostravane_app_ask/ask_menus.hpp"
#include "ostravane_app_ask/ask_posters.hpp"
#include "ostravane_app_ask/ask_qml.hpp"
#include "ostravane_app_ask/ask_rows.hpp"
#include "ostravane_app_clipboard/clipboard_history.hpp"
#include "ostravane_app_clipboard/desktop_app_names.hpp"
#include "ostravane_app_files/files_qml.hpp"
#include "ostravane_app_files/team_panes.hpp"
#include "ostravane_app_launcher_view/search_panel.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_onboarding/onboarding_qml.hpp"
#include "ostravane_app_panel/menu_panel_model.hpp"
#include "ostravane_app_panel/panel_qml.hpp"
#include "ostravane_app_panel/shelf_section_model.hpp"
#include "ostravane_app_preview/preview_qml.hpp"
#include "ostravane_app_settings/app_language.hpp"
#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_updates/updates_qml.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_mount/mounting_system.hpp"
#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/system_settings.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/tray.hpp"
#include "ostravane_platform/window_host.hpp"
#include "ostravane_platform/window_system.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

namespace {

// How long the quit waits for the mounts to go.
constexpr auto kUnmountLimit = std::chrono::seconds(20);

std::optional<std::filesystem::path> default_mount_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / "Ostravane";
}

}  // namespace

std::function<std::unique_ptr<ostravane_platform::HotKeyRegistrar>(std::function<void()> action)>
desktop_hot_key(std::shared_ptr<ostravane_platform::MainExecutor> main) {
  return [main](std::function<void()> action) {
    return std::make_unique<ostravane_platform::HotKey>(
        [main, action = std::move(action)] { main->post([action] { action(); }); });
  };
}

std::shared_ptr<CommandLineTool> desktop_command_line(const std::filesystem::path& self) {
  CommandLineTool::Locations at;
  at.app_folder = self.parent_path();
  at.tool = at.app_folder / kCompanionTool;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') at.home = home;
  return std::make_shared<CommandLineTool>(std::move(at), std::make_shared<PkexecRunner>());
}

void OstravaneApp::use_saved_language() { ostravane_app::use_saved_language(); }

OstravaneApp::OstravaneApp(std::optional<std::filesystem::path> socket,
                           std::optional<std::filesystem::path> mount_root)
    : shell_(std::make_unique<DesktopApp>()) {
  // The session's core is the library's, reached through its C entries.
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  // The spaces' domains are hosted here and mounted as folders, off the
  // main thread; started before the model, so that its first domain calls
  // reach the host.
  if (!mount_root) mount_root = default_mount_root();
  if (mount_root) {
    mounting_ = ostravane_mount::MountingSystem::start(
        {ostravane_kit::OstravaneConfig::data_directory(),
         *mount_root,
         ostravane_fileprovider::FileProviderExtension::factory(),
         nullptr,
         // On the system's thread, which may outlive the application when
         // the quit gave up waiting for it (stop_hosting): told to the main
         // thread, where the application is looked for again.
         [self = QPointer<OstravaneApp>(this)](const std::string& why) {
           auto* app = QCoreApplication::instance();
           if (!app) return;
           QMetaObject::invokeMethod(
               app,
               [self, why] {
                 if (self && self->model_) self->model_->set_mount_problem(why);
               },
               Qt::QueuedConnection);
         },
         {}});
  }
  AppServices services;
  services.notifier = std::make_shared<ostravane_platform::DesktopNotifier>();
  services.workspace = std::make_shared<ostravane_platform::DesktopWorkspace>();
  services.login_item = std::make_shared<ostravane_platform::AutostartLoginItem>();
  auto pasteboard = std::make_shared<ostravane_platform::SystemPasteboard>();
  services.pasteboard = pasteboard;
  services.screens = std::make_shared<ostravane_platform::DesktopScreens>();
  services.make_hot_key = desktop_hot_key(ostravane_platform::MainExecutor::main());
  services.make_updater = [workspace = services.workspace](std::function<std::string()> server) {
    return std::make_unique<Updater>(
        UpdaterServices{.server_url = std::move(server), .workspace = workspace});
  };
  {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) services.command_line = desktop_command_line(self);
  }
  // The person's files in the desktop's search.
  search_ = std::make_unique<DesktopSearch>();
  services.search_index = search_->index();
  // The windows the model opens, on the shell's engine.
  register_settings_types();
  // The settings window's Forks and Automations tabs.
  register_team_panes();
  // The AI Apps pane.
  register_ai_apps_pane();
  window_host_ = std::make_unique<ostravane_platform::WindowHost>(shell_->engine());
  services.windows = std::make_shared<DesktopAppWindows>(*window_host_);
  contents_ = std::make_shared<AppWindowContents>();
  register_files_types();
  register_preview_types();
  contents_->set_files({.core = nullptr,
                        .scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>(),
                        .pasteboard = pasteboard,
                        .alerts = std::make_shared<ostravane_platform::DialogAlerts>(),
                        .file_panels = std::make_shared<ostravane_platform::DialogFilePanels>(),
                        .now_ms = {},
                        .parse_timecode = {}});
  services.contents = contents_;
  SettingsServices settings_services;
  settings_services.pasteboard = pasteboard;
  settings_services.workspace = services.workspace;
  // The Permissions pane's checks, on this desktop's own parts.
  settings_services.notifier = services.notifier;
  settings_services.system_settings = std::make_shared<ostravane_platform::DesktopSystemSettings>();
  settings_services.permission_checks =
      std::make_shared<SystemPermissionChecks>(SystemPermissionChecks::Parts{
          .command_line = services.command_line,
          .notifier = services.notifier,
          .accessibility = std::make_shared<ostravane_platform::X11Accessibility>(),
          .login_item = services.login_item,
          .scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>(),
      });
  // The installed applications by their desktop entries: the Clipboard
  // pane's rows, and the names of the applications the history copies from.
  auto desktop_apps = std::make_shared<ostravane_platform::XdgDesktopApps>();
  settings_services.desktop_apps = desktop_apps;
  // The one clipboard history, for the delegate (which starts it after the
  // model) and the launcher; its file is read now, off the UI thread, and so
  // are the desktop entries that name the applications.
  clipboard_ = std::make_shared<SystemClipboardHistory>(ClipboardServices{
      .pasteboard = pasteboard,
      .workspace = services.workspace,
      .accessibility = std::make_shared<ostravane_platform::X11Accessibility>(),
      .scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>(),
      .recognizer = std::make_shared<ostravane_platform::TesseractRecognizer>(),
      .app_names = desktop_app_names(desktop_apps, ostravane_platform::text_locale()),
  });
  ask_ = std::make_shared<AskChatModel>(AskChatServices{
      .events = ostravane_platform::qt_app_events(),
      .beep = ostravane_platform::qt_beep(),
      .scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>(),
  });
  services.ask = ask_;
  settings_services.clipboard = clipboard_;
  // The launcher's panel, made at its first showing: the search over the
  // core, the window arranger over X11, the dialogs, the pasteboard, the
  // workspace, the shared defaults and the main queue's clock.
  std::filesystem::path clip_images;
  if (auto history = std::dynamic_pointer_cast<SystemClipboardHistory>(clipboard_))
    clip_images = history->images_folder();
  services.make_search_panel =
      [clipboard = clipboard_, clip_images, pasteboard, workspace = services.workspace,
       screens = services.screens](AppModel& model) -> std::unique_ptr<LauncherPanel> {
    auto clock = std::make_shared<ostravane_kit::MainQueueScheduler>();
    auto search = std::make_shared<CoreSearchModel>(
        model, SearchModelServices{.workspace = workspace, .scheduler = clock});
    auto windows = std::make_shared<ostravane_platform::X11WindowSystem>(
        [screens] { return search_panel::layout_screens(screens->all()); });
    SearchPanelServices panel;
    panel.launcher =
        LauncherServices{.search = std::move(search),
                         .clipboard = clipboard,
                         .arranger = std::make_shared<AccessibilityArranger>(std::move(windows)),
                         .alerts = std::make_shared<ostravane_platform::DialogAlerts>(),
                         .file_panels = std::make_shared<ostravane_platform::DialogFilePanels>(),
                         .pasteboard = pasteboard,
                         .workspace = workspace,
                         .prefs = Prefs::shared(),
                         .scheduler = clock};
    panel.screens = screens;
    panel.clip_images = clip_images;
    return std::make_unique<SearchPanel>(model, std::move(panel));
  };
  settings_services.search_index = services.search_index;
  settings_services.file_panels = std::make_shared<ostravane_platform::DialogFilePanels>();
  auto workspace = services.workspace;
  model_ = std::make_unique<AppModel>(std::move(services));
  ask_->attach(*model_);
  // The Ask window's models, and what its views reach.
  register_ask_types();
  auto ask_clock = std::make_shared<ostravane_kit::MainQueueScheduler>();
  AskViewServices::install({.pasteboard = pasteboard, .scheduler = ask_clock, .now = {}});
  ask_files_ = std::make_unique<AskFiles>(*model_);
  ask_cache_ = std::make_unique<AskMarkdownCache>();
  ask_links_ = std::make_unique<AskLinks>(*workspace, *model_);
  ask_actions_ =
      std::make_unique<AskFileActions>(*ask_files_, *model_, *ask_, *workspace, *pasteboard);
  install_ask_posters(shell_->engine(), *ask_files_);
  AskRowServices::install({.app = model_.get(),
                           .chat = ask_.get(),
                           .files = ask_files_.get(),
                           .actions = ask_actions_.get(),
                           .cache = ask_cache_.get(),
                           .links = ask_links_.get()});
  ask_menus_ = std::make_unique<AskMenusModel>(*ask_, *model_, *workspace);
  ask_list_ = std::make_unique<ChatListModel>(*ask_, std::function<AskTime()>{},
                                              ostravane_platform::qt_app_events());
  ask_column_ = std::make_unique<ChatColumnModel>(*ask_, *model_, ask_clock);
  contents_->set_ask({.chat = ask_.get(),
                      .files = ask_files_.get(),
                      .cache = ask_cache_.get(),
                      .list = ask_list_.get(),
                      .column = ask_column_.get(),
                      .menus = ask_menus_.get()});
  settings_window_ = std::make_unique<SettingsWindowModel>(*model_, std::move(settings_services));
  contents_->set_settings(settings_window_.get());
  register_onboarding_types();
  onboarding_ = std::make_unique<OnboardingContext>(
      *model_, Prefs::shared(), std::make_shared<ostravane_kit::MainQueueScheduler>());
  // The permissions page reads what the settings' pane reads.
  onboarding_->set_permissions(settings_window_->services().permission_checks,
                               settings_window_->services().notifier);
  contents_->set_onboarding(onboarding_.get());
  if (!mount_root) {
    model_->set_mount_problem("The spaces can't be shown as folders: HOME is not set.");
  }

  delegate_ = std::make_unique<AppDelegate>(
      AppDelegate::Parts{.model = model_.get(), .clipboard = clipboard_});
  // A result the shell's search opened is shown through the delegate.
  search_->serve(QDBusConnection::sessionBus(), [this](const UserActivity& activity) {
    if (delegate_) (void)delegate_->application_continue_user_activity(activity);
  });

  // The panel's models, handed to the panel's QML as the tray makes it.
  register_panel_types();
  register_update_types();
  MenuPanelServices panel_services;
  panel_services.close_panel = [this] {
    if (shell_->has_tray()) shell_->tray().hide_panel();
  };
  panel_services.quit = [] { QCoreApplication::quit(); };
  menu_panel_ = std::make_unique<MenuPanelModel>(*model_, std::move(panel_services));
  shelf_section_ = std::make_unique<ShelfSectionModel>(*model_, pasteboard);
  update_banner_ = std::make_unique<UpdateBannerModel>(model_->updater());
  shell_->start_tray({{"panel", QVariant::fromValue<QObject*>(menu_panel_.get())},
                      {"shelf", QVariant::fromValue<QObject*>(shelf_section_.get())},
                      {"updateBannerModel", QVariant::fromValue<QObject*>(update_banner_.get())}});

  auto& tray = shell_->tray();
  connect(&tray, &ostravane_platform::Tray::panel_shown, menu_panel_.get(), &MenuPanelModel::shown);
  connect(&tray, &ostravane_platform::Tray::panel_hidden, menu_panel_.get(),
          &MenuPanelModel::hidden);
  // Without a tray the panel is a window shown by start_tray, before these
  // connections: its opening is told here.
  if (tray.panel_visible()) menu_panel_->shown();
  icon_ = std::make_unique<MenuBarIconFollower>(*model_, Prefs::shared(),
                                                [&tray](const MenuBarIcon& icon) {
                                                  tray.set_symbol(icon.image());
                                                  tray.set_busy(icon.busy);
                                                });

  if (socket) {
    handover_ = std::make_unique<HandoverServer>(*socket, [this](HandoverRequest request) {
      if (request.urls.empty()) {
        delegate_->application_should_handle_reopen();
      } else {
        delegate_->application_open_urls(std::move(request.urls));
      }
    });
    listening_ = handover_->listen();
  }
}

void OstravaneApp::stop_hosting() {
  if (!mounting_) return;
  auto stopped = mounting_->stop();
  const auto limit = std::chrono::steady_clock::now() + kUnmountLimit;
  while (stopped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > limit) {
      // Left to the next start, which clears what is still mounted.
      std::fputs("ostravane-desktop: the spaces' folders did not unmount in time\n", stderr);
      auto* kept = new std::shared_ptr<ostravane_mount::MountingSystem>(std::move(mounting_));
      (void)kept;
      return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  mounting_.reset();
}

OstravaneApp::~OstravaneApp() {
  // First, while everything a front end's request may reach still lives.
  stop_hosting();
  handover_.reset();
  icon_.reset();
  // The panel's QML goes before the models it reads.
  shell_->stop_tray();
  // The windows go before the models they show.
  if (window_host_) {
    for (const auto& key : window_host_->keys()) window_host_->close(key);
    // A closed window's view goes later: now, while what it shows lives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  contents_->set_settings(nullptr);
  contents_->set_onboarding(nullptr);
  contents_->set_ask({});
  ask_column_.reset();
  ask_list_.reset();
  ask_menus_.reset();
  AskViewServices::install({});
  settings_window_.reset();
  onboarding_.reset();
  shelf_section_.reset();
  menu_panel_.reset();
  update_banner_.reset();
  // Off the bus before the delegate its results go to.
  search_.reset();
  delegate_.reset();
  AskRowServices::install({});
  ask_actions_.reset();
  ask_links_.reset();
  ask_cache_.reset();
  ask_files_.reset();
  model_.reset();
  window_host_.reset();
  shell_.reset();
}

void OstravaneApp::launched(const HandoverRequest& own) {
  delegate_->application_did_finish_launching();
  if (!own.urls.empty()) delegate_->application_open_urls(own.urls);
}

}  // namespace ostravane_app
