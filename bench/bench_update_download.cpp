// The update download end to end: 256 MiB from the service double into a
// Downloads folder through Updater (QtNetwork on its thread, hashed as it
// arrives, renamed into place), against `curl -o` of the same URL, in the
// same run; meanwhile the main thread's longest turn, measured by a 1 ms
// timer on it. Goals: at most 1.5 times curl's time, and the longest turn
// under 16 ms.
//
//   ostravane_bench_update_download [--mib N] [--rounds N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app/update_digest.hpp"
#include "ostravane_app/updater.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/release_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Serves random bytes from a local double, offers them as a release, and downloads them in each
// round first with curl and then with Updater. The release check has to finish before the rounds
// start, because update() works on the release it found. Updater, its coroutine and the 1 ms timer
// depend on the main thread's event loop, so every wait for them goes through pump instead of
// blocking. The timer's gaps show how long that thread was kept from its events.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop until `done`.
template <class Done>
void pump(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int rounds = 3;
  // Arguments are read as flag and value pairs; an unknown pair is skipped and a last flag without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--mib") mib = std::stoul(argv[i + 1]);
    if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  // The application object has to exist before the event loop is pumped or a timer started.
  QCoreApplication app(argc, argv);
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main);

  // The shift turns MiB into bytes: 256 << 20 is 268,435,456.
  auto body = std::make_shared<std::string>(mib << 20, '\0');
  std::mt19937_64 rng(3);
  for (auto& c : *body) c = static_cast<char>(rng());
  ostravane_app::UpdateDigest digest;
  digest.add(body->data(), body->size());
  // The digest is taken from the very bytes served, so the release announced below carries the
  // matching sha256.
  const std::string sha256 = digest.hex();

  ostravane_testing::ServiceDouble service(0, 2);
  ostravane_testing::ReleaseRoutes routes(service);
  ostravane_testing::Reply file;
  // Only the pointer is handed over here, so the large body is not duplicated by this assignment.
  file.shared_body = body;
  routes.set_file("release.dmg", file);
  const std::string url = routes.file_url("release.dmg");
  routes.script({ostravane_testing::ReleaseRoutes::release({{"version", "9.0"},
                                                            {"url", url},
                                                            {"sha256", sha256},
                                                            {"update", true},
                                                            {"required", false}})});

  ostravane_testing::TempDir dir("ostravane-update-bench");
  auto workspace = std::make_shared<ostravane_platform::RecordingWorkspace>();
  ostravane_app::UpdaterServices services;
  // This callback and the one for downloads hold references to service and dir, so both must
  // outlive the updater. Declaring them earlier ensures that, as locals are destroyed in reverse
  // order.
  services.server_url = [&service] { return service.base_url(); };
  services.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
  services.main = main;
  services.workspace = workspace;
  services.downloads = [&dir] { return dir.path() / "Downloads"; };
  services.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  auto updater = std::make_unique<ostravane_app::Updater>(std::move(services));
  bool checked = false;
  // The lambda captures nothing and takes its objects as parameters on purpose: the closure is a
  // temporary that is gone after this statement, while the coroutine may still be suspended. The
  // reference parameters live in the coroutine frame and point to objects that main keeps alive.
  ostravane_app::spawn_main(
      *main, [](ostravane_app::Updater& u, bool& done) -> boost::asio::awaitable<void> {
        co_await u.check();
        done = true;
      }(*updater, checked));
  // The coroutine needs the main event loop to make progress, so main turns the loop until the
  // flag is set.
  pump([&] { return checked; });
  if (!updater->available()) {
    std::fprintf(stderr, "no release on offer\n");
    return 1;
  }

  std::printf("update download of %zu MiB from the service double, %d rounds\n", mib, rounds);
  std::vector<double> ours, theirs, turns;
  for (int round = 0; round < rounds; ++round) {
    // The reference.
    const std::string out = (dir.path() / "curl.bin").string();
    // The single quotes keep each path and URL one word for the shell, and -s silences the
    // progress meter. The measured time includes starting the shell and curl.
    const std::string command = "curl -s -o '" + out + "' '" + url + "'";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs.push_back(seconds_since(start));
    std::filesystem::remove(out);

    // Updater, with the main thread's turns measured meanwhile.
    double longest = 0;
    QElapsedTimer since;
    QTimer beat;
    beat.setInterval(1);
    // Each tick records the time since the previous one and restarts the clock. Ticks at 1, 2 and
    // 22 ms give a longest turn of 20 ms; an idle loop still shows about 1 ms, the timer's own
    // interval.
    QObject::connect(&beat, &QTimer::timeout, [&] {
      longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
      since.restart();
    });
    start = Clock::now();
    // Started before the timer, because the first tick already reads the elapsed time.
    since.start();
    beat.start();
    updater->update();
    // Leaving the downloading state ends the wait on success and failure alike; the test for idle
    // below tells them apart.
    pump([&] { return updater->state().kind != ostravane_app::UpdateState::Case::downloading; });
    beat.stop();
    ours.push_back(seconds_since(start));
    turns.push_back(longest);
    if (updater->state().kind != ostravane_app::UpdateState::Case::idle) {
      std::fprintf(stderr, "the download failed: %s\n", updater->state().message.c_str());
      return 1;
    }
    std::printf(
        "  round %d: Updater %.0f MiB/s   curl -o %.0f MiB/s   longest main-thread turn "
        "%.1f ms\n",
        round, static_cast<double>(mib) / ours.back(), static_cast<double>(mib) / theirs.back(),
        turns.back());
  }
  // Sorting has to wait until the rounds are over, since each round's line prints the last element
  // of both lists.
  std::ranges::sort(ours);
  std::ranges::sort(theirs);
  // For an even number of rounds this takes the upper of the two middle values: with 4 rounds,
  // index 2.
  const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
  // Times are given as medians, but the turn is the worst of all rounds, so one long stall is not
  // averaged away. A ratio of 1.20 means Updater took a fifth longer than curl.
  std::printf(
      "median: Updater %.2f s   curl -o %.2f s   ratio %.2f (goal <= 1.5)   longest turn "
      "%.1f ms (goal < 16)\n",
      a, b, a / b, *std::ranges::max_element(turns));
  updater.reset();
  return 0;
}
