#include "ostravane_app/ostravane_app.hpp"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>

#include "ostravane_app/app_delegate.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/desktop_app.hpp"
#include "ostravane_app/menu_bar_icon.hpp"
#include "ostravane_app/update_banner_model.hpp"
#include "ostravane_app_panel/menu_panel_model.hpp"
#include "ostravane_app_panel/panel_qml.hpp"
#include "ostravane_app_panel/shelf_section_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/tray.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

OstravaneApp::OstravaneApp(std::optional<std::filesystem::path> socket)
    : shell_(std::make_unique<DesktopApp>()) {
  // The session's core is the library's, reached through its C entries.
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  AppServices services;
  services.notifier = std::make_shared<ostravane_platform::DesktopNotifier>();
  services.workspace = std::make_shared<ostravane_platform::DesktopWorkspace>();
  services.login_item = std::make_shared<ostravane_platform::AutostartLoginItem>();
  auto pasteboard = std::make_shared<ostravane_platform::SystemPasteboard>();
  services.pasteboard = pasteboard;
  services.screens = std::make_shared<ostravane_platform::DesktopScreens>();
  model_ = std::make_unique<AppModel>(std::move(services));

  // The clipboard history comes with the desktop integration; until then
  // the start-up has none to start.
  delegate_ = std::make_unique<AppDelegate>(
      AppDelegate::Parts{.model = model_.get(), .clipboard = clipboard_});

  // The panel's models, in the root context before the tray makes the
  // panel's QML.
  register_panel_types();
  MenuPanelServices panel_services;
  panel_services.close_panel = [this] {
    if (shell_->has_tray()) shell_->tray().hide_panel();
  };
  panel_services.quit = [] { QCoreApplication::quit(); };
  menu_panel_ = std::make_unique<MenuPanelModel>(*model_, std::move(panel_services));
  shelf_section_ = std::make_unique<ShelfSectionModel>(*model_, pasteboard);
  update_banner_ = std::make_unique<UpdateBannerModel>(model_->updater());
  auto* context = shell_->engine().rootContext();
  context->setContextProperty("menuPanel", menu_panel_.get());
  context->setContextProperty("shelfSection", shelf_section_.get());
  context->setContextProperty("updateBannerModel", update_banner_.get());
  shell_->start_tray();

  auto& tray = shell_->tray();
  connect(&tray, &ostravane_platform::Tray::panel_shown, menu_panel_.get(), &MenuPanelModel::shown);
  connect(&tray, &ostravane_platform::Tray::panel_hidden, menu_panel_.get(),
          &MenuPanelModel::hidden);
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

OstravaneApp::~OstravaneApp() {
  handover_.reset();
  icon_.reset();
  // The panel's QML goes before the models it reads.
  shell_->stop_tray();
  shelf_section_.reset();
  menu_panel_.reset();
  update_banner_.reset();
  delegate_.reset();
  model_.reset();
  shell_.reset();
}

void OstravaneApp::launched(const HandoverRequest& own) {
  delegate_->application_did_finish_launching();
  if (!own.urls.empty()) delegate_->application_open_urls(own.urls);
}

}  // namespace ostravane_app
