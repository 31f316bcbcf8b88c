#pragma once
// The application's delegate: starts the model once the application has
// launched, and hands it what the desktop and a second start of the
// application ask for (a reopen, links, an opened search result). Each
// event's work runs as one task posted on the main thread, in the order the
// events came; an opened search result is answered at once. Main thread only.

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

class AppDelegate {
 public:
  struct Parts {
    AppModel* model = nullptr;
    // The clipboard history the start-up starts (none: nothing to start).
    std::shared_ptr<ClipboardHistory> clipboard;
    // Applies the saved appearance (AppAppearance::apply when unset).
    std::function<void()> apply_appearance;
    std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  };
  explicit AppDelegate(Parts parts);

  // Start-up, in a later turn: the appearance, the model, the clipboard
  // history.
  void application_did_finish_launching();
  // The application was started again: the model brings its windows
  // forward (or shows the launcher). False: nothing else opens a window.
  bool application_should_handle_reopen();
  // Each link, in the order given, in one task, from the outside.
  void application_open_urls(std::vector<QUrl> urls);
  // An opened search result goes to the search index's handler.
  bool application_continue_user_activity(const UserActivity& activity);

 private:
  void post(std::function<void(AppModel&)> work);

  QPointer<AppModel> model_;
  std::shared_ptr<ClipboardHistory> clipboard_;
  std::function<void()> apply_appearance_;
  std::shared_ptr<ostravane_platform::MainExecutor> main_;
};

}  // namespace ostravane_app
