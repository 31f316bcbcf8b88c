#pragma once
// What the settings panes use beyond the app model: the pasteboard, the
// workspace, the scheduler and the clock, and the two preference suites.
// The application passes its real stand-ins, the tests the recording fakes.
// Each pane that needs more adds its member here.

#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_app/permission_status.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/system_settings.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

struct SettingsServices {
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  std::shared_ptr<ostravane_platform::Workspace> workspace;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;  // the main queue's when null
  std::function<std::int64_t()> now_ms;                 // the system clock when unset
  std::optional<Prefs> prefs;                           // Prefs::shared() when absent
  std::optional<Prefs> standard_prefs;                  // Prefs::standard() when absent
  // The application's icon as the bundle's resources hold it ("AppIcon");
  // empty when there is none, and the views draw the window's icon.
  std::function<QUrl()> app_icon;
  // Where a space's folder shows (DomainManager::root_url when unset).
  std::function<boost::asio::awaitable<
      ostravane_kit::DomainResult<std::optional<std::filesystem::path>>>(std::string space_id)>
      space_root;
  // The application's clipboard history (none: nothing to prune).
  std::shared_ptr<ClipboardHistory> clipboard;
  // The Permissions pane's checks (none: nothing is checked) and the
  // notification server it asks for the person.
  std::shared_ptr<PermissionChecks> permission_checks;
  std::shared_ptr<ostravane_platform::Notifier> notifier;
  // The desktop's settings panels ("Manage"); none: no panel opens.
  std::shared_ptr<ostravane_platform::SystemSettings> system_settings;
  // The installed applications (XdgDesktopApps when null) and the open
  // panel (the desktop's dialog when null) of the Clipboard pane.
  std::shared_ptr<ostravane_platform::DesktopApps> desktop_apps;
  std::shared_ptr<ostravane_platform::FilePanels> file_panels;
  // The desktop's search index of the person's files (the Search pane's
  // switch and Rebuild; nothing happens without one).
  std::shared_ptr<SearchIndex> search_index;
};

// The views of other components shown as a pane or a sub-tab of one, by
// place ("ai", "spaces/forks", "workspace/automations"): each is a QML
// component URL, made with the window's model as its `settings` property
// (its `app`, the AppModel). A place with nothing registered shows an empty
// page.
class HostedPanes {
 public:
  static void add(const std::string& place, QUrl view);
  static std::optional<QUrl> view(const std::string& place);
  static void clear();
};

}  // namespace ostravane_app
