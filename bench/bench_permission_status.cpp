// PermissionStatus::current() over this desktop's checks with real
// stand-ins: a private session bus with a notification server of the
// benchmark's own (its own connection), a provider host with 1 and with
// 100 domains, the command's link in a temporary folder, the autostart
// entry and XTEST as they are. Reference, in the same run, alternating with
// each check: one D-Bus round trip (Peer.Ping to the bus) plus a stat of
// the link's place. While the checks run, a timer posts a tick to the main
// thread every millisecond; `stall_ms` is the longest gap between two
// ticks. Goals: at 1 domain, the median at most 3 times the reference's;
// at 100 domains a median under 10 ms; a stall under 16 ms.
//
//   ostravane_bench_permission_status [--rounds N]

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ostravane_app/command_line_tool.hpp"
#include "ostravane_app/permission_status.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/login_item.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/notifier.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_app::PermissionStatus;
using ostravane_app::SystemPermissionChecks;

class StandInServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public Q_SLOTS:
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = "bench";
    version = "1";
    spec = "1.2";
    return "stand-in";
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the main thread until `done`.
void until(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double one_check(SystemPermissionChecks& checks, PermissionStatus& out) {
  bool finished = false;
  const auto start = Clock::now();
  ostravane_app::spawn_main(
      [](SystemPermissionChecks& c, PermissionStatus& s, bool& f) -> boost::asio::awaitable<void> {
        s = co_await PermissionStatus::current(c);
        f = true;
      }(checks, out, finished));
  until([&] { return finished; });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double one_reference(const std::filesystem::path& link) {
  const auto start = Clock::now();
  auto ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.Peer", "Ping");
  QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(ping));
  until([&] { return watcher.isFinished(); });
  struct stat st {};
  (void)::lstat(link.c_str(), &st);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  auto& bus = ostravane_testing::PrivateBus::shared();
  if (!bus.running()) {
    std::fprintf(stderr, "no private bus: %s\n", bus.reason().c_str());
    return 1;
  }
  QCoreApplication app(argc, argv);
  auto main_executor = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main_executor);

  // The notification server on a connection of its own.
  StandInServer server;
  auto server_bus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                  QStringLiteral("bench-server"));
  server_bus.registerObject("/org/freedesktop/Notifications", &server,
                            QDBusConnection::ExportAllSlots);
  server_bus.registerService("org.freedesktop.Notifications");

  ostravane_testing::TempDir dir("ostravane-bench-permissions");
  auto host = ostravane_platform::ProviderHost::start({dir.path() / "provider", nullptr});
  const auto link = dir.path() / "bin" / "ostravane";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_directories(dir.path() / "helpers");
  auto tool = std::make_shared<ostravane_app::CommandLineTool>(
      ostravane_app::CommandLineTool::Locations{link, dir.path() / "helpers" / "ostravane",
                                                dir.path(), dir.path()},
      nullptr);
  auto notifier = std::make_shared<ostravane_platform::DesktopNotifier>();
  SystemPermissionChecks checks({
      .command_line = tool,
      .notifier = notifier,
      .accessibility = std::make_shared<ostravane_platform::X11Accessibility>(),
      .login_item = std::make_shared<ostravane_platform::AutostartLoginItem>(),
      .scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>(),
  });

  // Ticks every millisecond: the longest gap while the checks run.
  QElapsedTimer since;
  double stall = 0;
  qint64 last = -1;
  bool measuring = false;
  QTimer ticks;
  ticks.setInterval(1);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = since.nsecsElapsed();
    if (measuring && last >= 0) stall = std::max(stall, (now - last) / 1e6);
    last = now;
  });
  since.start();
  ticks.start();

  int made = 0;
  bool ok = true;
  for (const int domains : {1, 100}) {
    while (made < domains) {
      bool added = false;
      ostravane_platform::ProviderManager::add(
          {ostravane_platform::DomainIdentifier("sp_" + std::to_string(made)),
           "Space " + std::to_string(made)},
          [&](auto) { added = true; });
      until([&] { return added; });
      ++made;
    }
    PermissionStatus status;
    one_check(checks, status);  // warm-up
    std::vector<double> ours, reference;
    stall = 0;
    last = -1;
    measuring = true;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        ours.push_back(one_check(checks, status));
        reference.push_back(one_reference(link));
      } else {
        reference.push_back(one_reference(link));
        ours.push_back(one_check(checks, status));
      }
    }
    measuring = false;
    const double m = median(ours), ref = median(reference);
    std::printf(
        "domains=%d finder=%d notifications=%d median_ms=%.3f reference_ms=%.3f ratio=%.2f "
        "stall_ms=%.2f\n",
        domains, status.finder, status.notifications, m, ref, ref > 0 ? m / ref : 0, stall);
    ok = ok && status.notifications;
  }
  ostravane_platform::ProviderSystem::install(nullptr);
  host.reset();
  main_executor->stop();
  return ok ? 0 : 1;
}

#include "bench_permission_status.moc"
