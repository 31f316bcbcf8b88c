#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <set>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_platform/x11_windows.hpp"

namespace ostravane_platform {
namespace {

constexpr int kFileManagerTimeoutMs = 5000;
// The bus daemon's own answer (is a name owned): local and quick, bounded
// all the same since it is asked on the main thread.
constexpr int kNameOwnerTimeoutMs = 250;
constexpr int kSearchTimeoutMs = 5000;

const Log& log() {
  static const Log log("ostravane.Ostravane", "Workspace");
  return log;
}

}  // namespace

DesktopWorkspace::DesktopWorkspace(std::function<bool(const QUrl&)> opener)
    : opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* watch = new QDBusServiceWatcher(QString::fromLatin1(kKRunnerService), bus,
                                        QDBusServiceWatcher::WatchForOwnerChange);
  krunner_watch_.reset(watch);
  QObject::connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, watch,
                   [flag = krunner_](const QString&, const QString&, const QString& owner) {
                     *flag = !owner.isEmpty();
                   });
  // The bus answers in order: a change after this question is signalled
  // after its answer.
  QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner");
  ask << QString::fromLatin1(kKRunnerService);
  auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask, kNameOwnerTimeoutMs), watch);
  QObject::connect(answer, &QDBusPendingCallWatcher::finished, answer, [flag = krunner_, answer] {
    answer->deleteLater();
    QDBusPendingReply<bool> reply = *answer;
    if (reply.isValid()) *flag = reply.value();
  });
}

bool DesktopWorkspace::open(const QUrl& url) { return opener_(url); }

void DesktopWorkspace::open_in_terminal(const std::filesystem::path& path) {
  const char* search = std::getenv("PATH");
  const auto terminal = find_in_path("x-terminal-emulator", search ? search : "");
  if (!terminal) {
    log().error("no x-terminal-emulator to open a script in");
    return;
  }
  ProcessSpec spec;
  spec.path = *terminal;
  spec.arguments = {"-e", path.string()};
  spec.output = ProcessSpec::Output::null;
  spec.error = ProcessSpec::Output::null;
  if (auto started = ChildProcess::spawn_detached(spec); !started)
    log().error("the terminal did not start: " + started.error().text);
}

ostravane_types::Result<void> relaunch_after_exit(const std::filesystem::path& executable,
                                                  pid_t pid) {
  // $0 is the executable, $1 the process waited for: 100 polls of 0.1 s
  // while /proc/<pid> is there and not a zombie (the state after the name,
  // which may hold spaces and parentheses itself).
  static constexpr const char* kScript =
      "i=0; while [ \"$i\" -lt 100 ] && [ -e \"/proc/$1\" ] && "
      "[ \"$(sed -n 's/.*) \\(.\\).*/\\1/p' \"/proc/$1/stat\" 2>/dev/null)\" != Z ]; "
      "do sleep 0.1; i=$((i + 1)); done; exec \"$0\"";
  ProcessSpec spec;
  spec.path = "/bin/sh";
  spec.arguments = {"-c", kScript, executable.string(), std::to_string(pid)};
  spec.output = ProcessSpec::Output::null;
  spec.error = ProcessSpec::Output::null;
  spec.new_session = true;
  if (auto started = ChildProcess::spawn_detached(spec); !started) {
    return std::unexpected(ostravane_types::CoreError::io(ostravane_types::error::IoError::custom(
        "the restart did not start: " + started.error().text)));
  }
  return {};
}

void DesktopWorkspace::relaunch() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log().error("the restart has no executable: " + ec.message());
    return;
  }
  if (auto started = relaunch_after_exit(self, ::getpid()); !started) {
    log().error(started.error().message());
  }
}

void DesktopWorkspace::select_in_file_manager(const std::vector<std::filesystem::path>& items,
                                              Failed failed) {
  if (items.empty()) return;
  QStringList uris;
  for (const auto& item : items) {
    uris << QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
  }
  // The parent folders, each once, for when no file manager answers.
  auto fallback = [items, opener = opener_, failed = std::move(failed)] {
    std::set<std::filesystem::path> parents;
    for (const auto& item : items) parents.insert(item.parent_path());
    for (const auto& parent : parents) {
      if (!opener(QUrl::fromLocalFile(QString::fromStdString(parent.string()))) && failed) {
        failed("no file manager answered and " + parent.string() + " could not be opened");
      }
    }
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, alive = std::weak_ptr(alive_), fallback] {
                     watcher->deleteLater();
                     if (alive.expired()) return;
                     if (watcher->isError()) fallback();
                   });
}

ostravane_types::Result<std::filesystem::path> DesktopWorkspace::trash(
    const std::filesystem::path& path) {
  QString in_trash;
  if (!QFile::exists(QString::fromStdString(path.string())) && !std::filesystem::is_symlink(path)) {
    return std::unexpected(ostravane_types::CoreError::io(
        ostravane_types::error::IoError::custom(path.string() + " does not exist")));
  }
  // Qt puts the home trash under the XDG data folder only when that folder
  // exists (otherwise it falls back to a trash relative to the working
  // directory), and makes the trash's inner folders with whatever the umask
  // leaves: they are made here first, the person's alone. When they cannot
  // be, the move is still tried: an item on another file system goes to
  // that file system's own trash, and Qt refuses what it cannot place.
  for (const char* inner : {"files", "info"}) {
    const auto folder = xdg_data_home() / "Trash" / inner;
    if (auto made = fs::create_private_dirs(folder); !made) {
      log().error("cannot make " + folder.string() + ": " + made.error().to_string());
    }
  }
  std::error_code ec;
  if (!QFile::moveToTrash(QString::fromStdString(path.string()), &in_trash)) {
    return std::unexpected(ostravane_types::CoreError::io(ostravane_types::error::IoError::custom(
        path.string() + " could not be moved to the trash")));
  }
  std::filesystem::path result(in_trash.toStdString());
  if (!result.is_absolute()) result = std::filesystem::absolute(result, ec);
  return result;
}

std::optional<RunningApp> DesktopWorkspace::frontmost_app() { return x11::active_app(); }

bool DesktopWorkspace::activate(const RunningApp& app) { return x11::activate(app); }

void DesktopWorkspace::terminate() { QCoreApplication::quit(); }

bool DesktopWorkspace::can_show_search() { return *krunner_; }

bool DesktopWorkspace::show_search(const std::string& query) {
  if (!can_show_search()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kKRunnerService, kKRunnerPath, kKRunnerInterface, "query");
  call << QString::fromStdString(query);
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kSearchTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
    watcher->deleteLater();
    if (watcher->isError()) {
      log().error("the desktop's search did not open: " + watcher->error().message().toStdString());
    }
  });
  return true;
}

}  // namespace ostravane_platform
