#pragma once
// The names the clipboard capture gives the applications it copies from
// (ClipboardServices::app_names), by window class, from the desktop's
// application entries: the one with that StartupWMClass, else that
// desktop-file id (the lookup the Clipboard pane's rows use). The entries
// are scanned once, on a thread of their own, when the lookup is made; until
// the scan has come back, and for a class no entry stands for, a lookup
// answers the class itself. Lookups run on the main thread.

#include <memory>
#include <string>

#include "ostravane_app_clipboard/clipboard_history.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_app {

// Starts the scan of `apps` with the names in `locale`; its result comes
// back through `main` (the installed main executor when null) and is
// dropped once that has stopped.
AppNames desktop_app_names(std::shared_ptr<ostravane_platform::DesktopApps> apps,
                           std::string locale,
                           std::shared_ptr<ostravane_platform::MainExecutor> main = nullptr);

}  // namespace ostravane_app
