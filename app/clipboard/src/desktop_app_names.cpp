/*
 * Returns a function that gives a window class its app's name. The apps are scanned on a detached
 * thread and handed over through the main executor's gate; until then, and for a class without a
 * match, the lookup returns the class itself.
 */
#include "ostravane_app_clipboard/desktop_app_names.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace ostravane_app {

namespace {

struct Names {
  std::vector<ostravane_platform::AppEntry> apps;  // main thread only
};

}  // namespace

AppNames desktop_app_names(std::shared_ptr<ostravane_platform::DesktopApps> apps,
                           std::string locale,
                           std::shared_ptr<ostravane_platform::MainExecutor> main) {
  auto names = std::make_shared<Names>();
  if (!main) main = ostravane_platform::MainExecutor::main();
  if (apps) {
    // The thread holds the executor's gate, not the executor: once that has
    // stopped, the result is dropped.
    std::thread([apps = std::move(apps), locale = std::move(locale), gate = main->gate(),
                 target = std::weak_ptr<Names>(names)]() mutable {
      auto found = apps->scan(locale);
      gate->post([target = std::move(target), found = std::move(found)]() mutable {
        // The thread holds only a weak pointer: once every copy of the lookup is gone, the result
        // is dropped.
        if (auto names = target.lock()) names->apps = std::move(found);
      });
    }).detach();
  }
  return [names](const std::string& window_class) -> std::string {
    const auto* app = ostravane_platform::find_app(names->apps, window_class);
    return app ? app->name : window_class;
  };
}

}  // namespace ostravane_app
