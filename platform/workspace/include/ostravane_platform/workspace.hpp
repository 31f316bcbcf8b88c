#pragma once
// The desktop's settings the windows follow.

#include <QObject>
#include <QString>
#include <optional>

namespace ostravane_platform {

// Whether the person asked the desktop for less motion: the desktop's
// animations setting ("enable-animations" of org.gnome.desktop.interface)
// through the settings portal, off when no portal answers. The portal is
// asked at most once a second with a short time limit; between asks the last
// answer holds.
bool reduce_motion();

// Fixes the answer (tests, and a person's own choice in the application);
// nothing goes back to the portal. Either way the portal's last answer is
// forgotten, so that the next read without an override asks it again.
void set_reduce_motion_override(std::optional<bool> value);

// What the desktop prefers, through the settings portal's `color-scheme` of
// org.freedesktop.appearance: true for dark (1), false for light (2), none
// for no preference (0) or when no portal answers (each ask limited to
// 250 ms).
std::optional<bool> desktop_prefers_dark();

}  // namespace ostravane_platform

#include <QDBusVariant>
#include <functional>

namespace ostravane_platform {

// Follows the portal's SettingChanged for `color-scheme` while it lives,
// telling `changed` the new preference (main thread).
class ColorSchemeWatch final : public QObject {
  Q_OBJECT
 public:
  explicit ColorSchemeWatch(std::function<void(std::optional<bool>)> changed,
                            QObject* parent = nullptr);

 private Q_SLOTS:
  void setting_changed(const QString& space, const QString& key, const QDBusVariant& value);

 private:
  std::function<void(std::optional<bool>)> changed_;
};

}  // namespace ostravane_platform

#include <sys/types.h>

#include <QObject>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostravane_platform/running_app.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_platform {

// What the application asks of the desktop's shell. Main thread only.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a file, folder or web page with the desktop's default handler.
  virtual bool open(const QUrl& url) = 0;
  // Why the desktop could not show something (on the main thread).
  using Failed = std::function<void(const std::string& reason)>;
  // Shows the items selected in the file manager (FileManager1 ShowItems),
  // or, when no file manager answers, opens their parent folders; `failed`
  // hears when neither could be done.
  virtual void select_in_file_manager(const std::vector<std::filesystem::path>& items,
                                      Failed failed = {}) = 0;
  // Moves `path` to the person's trash; the path it has there.
  virtual ostravane_types::Result<std::filesystem::path> trash(
      const std::filesystem::path& path) = 0;
  // The application whose window is active (X11 only; none on Wayland or
  // without a window manager's answer).
  virtual std::optional<RunningApp> frontmost_app() = 0;
  // Brings the application's window forward; false when it cannot.
  virtual bool activate(const RunningApp& app) = 0;
  // Ends this application's event loop.
  virtual void terminate() = 0;
  // Whether the desktop has a search of its own that can be opened with a
  // text (show_search); no by default.
  virtual bool can_show_search() { return false; }
  // Opens the desktop's search with `query`; false when it could not be
  // asked (nothing happens then).
  virtual bool show_search(const std::string& query) {
    (void)query;
    return false;
  }
  // Starts this application again once this process has ended (at most
  // 10 s later), then returns; the caller terminates. Nothing by default.
  virtual void relaunch() {}
  // Runs the script at `path` in a new terminal window. Started and left to
  // itself: its outcome is not looked at. Nothing happens by default.
  virtual void open_in_terminal(const std::filesystem::path& path) { (void)path; }
};

// Starts `executable` (no arguments) once the process `pid` has ended, or
// after 10 s at the latest: a detached `/bin/sh -c` in a session of its own,
// its standard streams on the null device, that polls for the end (a
// zombie counts as ended). The path reaches the shell as its $0, never as
// part of the command. Why it could not be started, when it could not.
ostravane_types::Result<void> relaunch_after_exit(const std::filesystem::path& executable,
                                                  pid_t pid);

// The desktop's own: QDesktopServices, the session bus, the XDG trash, EWMH.
class DesktopWorkspace final : public Workspace {
 public:
  // `opener` opens URLs (QDesktopServices::openUrl when not given).
  explicit DesktopWorkspace(std::function<bool(const QUrl&)> opener = {});
  bool open(const QUrl& url) override;
  void select_in_file_manager(const std::vector<std::filesystem::path>& items,
                              Failed failed = {}) override;
  ostravane_types::Result<std::filesystem::path> trash(const std::filesystem::path& path) override;
  std::optional<RunningApp> frontmost_app() override;
  bool activate(const RunningApp& app) override;
  void terminate() override;
  // KRunner's (org.kde.krunner on the session bus): the only desktop with a
  // public call that opens its search with a text. Elsewhere both say no.
  // Whether its name is on the bus is followed from the start (asked once,
  // then watched), so the answer never waits on the bus.
  bool can_show_search() override;
  bool show_search(const std::string& query) override;
  // Debian's `x-terminal-emulator -e <path>` (whichever terminal provides
  // the alternative), found on PATH and started detached.
  void open_in_terminal(const std::filesystem::path& path) override;
  // This process's own executable, through relaunch_after_exit.
  void relaunch() override;

  static constexpr const char* kKRunnerService = "org.kde.krunner";
  static constexpr const char* kKRunnerPath = "/App";
  static constexpr const char* kKRunnerInterface = "org.kde.krunner.App";

 private:
  std::function<bool(const QUrl&)> opener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set while KRunner's name has an owner; kept by `krunner_watch_`'s
  // signals and the first answer of the bus.
  std::shared_ptr<bool> krunner_ = std::make_shared<bool>(false);
  std::unique_ptr<QObject> krunner_watch_;
};

}  // namespace ostravane_platform
