// A file saved on one device until it is readable on another: two devices
// of one account, each a core with its own data directory, against the
// service double (one model: the commit is the space's next journal entry
// and sends its realtime signal), served from a forked child.
//
// Device A saves 64 KiB of new bytes over the file; the round is timed from
// the save's start until the other device has materialized those bytes.
// The other device learns of the save
//   - through its realtime loop (the journal signal, then its pull), or,
//     the reference,
//   - by polling: a device without realtime that pulls the space every
//     100 ms.
// Each round measures both in turn (a save for each), so that they share
// the machine's state. The first rounds warm up.
//
// Goal: realtime's p50 and p95 within 1.5x the polling device's and under 1 s.
//
//   ostravane_bench_two_devices [rounds]   (default 20)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/realtime_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kSize = 64 * 1024;
constexpr int kWarmUp = 3;

// Counts space_changed and wakes the waiter.
class Counting final : public ostravane_ffi::FfiDelegate {
 public:
  void space_changed(std::string_view) override {
    {
      std::lock_guard lock(mutex);
      ++changed;
    }
    cv.notify_all();
  }
  void content_superseded(const ostravane_ffi::FfiSupersede&) override {}
  void transfer_progress(std::string_view, std::uint64_t, std::uint64_t) override {}
  void signed_out() override {}
  void spaces_changed() override {}
  void presence_changed(std::string_view, std::string_view) override {}
  void shelf_changed(std::string_view) override {}

  std::uint64_t count() {
    std::lock_guard lock(mutex);
    return changed;
  }
  // Waits (10 s at most) until more than `seen` calls came; their count.
  std::optional<std::uint64_t> wait_past(std::uint64_t seen) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 10s, [&] { return changed > seen; })) return std::nullopt;
    return changed;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t changed = 0;
};

// The child: the double with a space holding one file; writes
// "{base URL} {space} {file}\n" and serves until the parent leaves.
[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 2);
  ostravane_testing::ApiRoutes routes(service);
  ostravane_testing::SpaceModel model(service, routes);
  ostravane_testing::Gateway gateway(service, routes);
  ostravane_testing::RealtimeRoutes realtime(service, routes);
  const std::string space = model.add_space("Film");
  const std::string file = model.create(space, model.root(space), "cut.txt");
  ostravane_bench::hand_over_and_serve(out, in,
                                       service.base_url() + " " + space + " " + file + "\n");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// One reading device: its core and what it has been told.
struct Reader {
  std::shared_ptr<Counting> host = std::make_shared<Counting>();
  std::shared_ptr<ostravane_core::OstravaneCore> core;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 2;
  std::string hello;
  for (char c; hello.empty() || hello.back() != '\n';) {
    if (::read(served->from, &c, 1) != 1) return 2;
    hello.push_back(c);
  }
  std::istringstream words(hello);
  std::string base_url, space, node;
  words >> base_url >> space >> node;

  const fs::path dir =
      fs::temp_directory_path() / ("ostravane-bench-two-devices-" + std::to_string(::getpid()));
  const auto make = [&](const std::string& name, std::shared_ptr<ostravane_ffi::FfiDelegate> host) {
    return ostravane_core::OstravaneCore::make(base_url, (dir / name).string(),
                                               ostravane_bench::signed_in_store(), host)
        .value();
  };
  auto saver = make("a", std::make_shared<ostravane_bench::Quiet>());
  Reader live, polling;
  live.core = make("b-realtime", live.host);
  polling.core = make("b-polling", polling.host);

  // The realtime device: loaded, its socket up, before the rounds.
  live.core->start_realtime();
  if (!live.host->wait_past(0)) return 4;
  for (int i = 0;; ++i) {
    auto status = live.core->sync_status();
    if (status && status->realtime == "connected") break;
    if (i > 10'000) return 4;
    ::usleep(1000);
  }
  // The polling device: a pull every 100 ms, on a cadence of its own.
  if (!polling.core->pull(space).wait()) return 4;
  std::atomic<bool> running{true};
  std::thread poller([&] {
    auto next = Clock::now();
    while (running.load()) {
      (void)polling.core->pull(space).wait();
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });

  fs::create_directories(dir / "staged");
  std::optional<std::string> head;
  int saves = 0;
  // One save on the saver, timed until `reader` has the new bytes.
  const auto round = [&](Reader& reader) -> std::optional<double> {
    std::string bytes(kSize, '\0');
    ++saves;
    for (std::size_t i = 0; i < kSize; ++i) {
      bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(saves) * 7919) >> 3);
    }
    const fs::path staged = dir / "staged" / ("save-" + std::to_string(saves));
    std::ofstream(staged, std::ios::binary) << bytes;
    std::uint64_t seen = reader.host->count();
    const auto t0 = Clock::now();
    auto saved = saver->save_content(space, node, staged.string(), head).wait();
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().to_string().c_str());
      return std::nullopt;
    }
    head = saved->version.id;
    // Each change the reader hears of, until its copy is the new one.
    for (;;) {
      auto path = reader.core->materialize(node, std::nullopt).wait();
      if (path && read_file(*path) == bytes) break;
      auto more = reader.host->wait_past(seen);
      if (!more) {
        std::fprintf(stderr, "the other device never had save %d\n", saves);
        return std::nullopt;
      }
      seen = *more;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };

  std::vector<double> live_ms, polling_ms;
  for (int i = 0; i < rounds + kWarmUp; ++i) {
    auto a = round(live);
    auto b = round(polling);
    if (!a || !b) return 5;
    if (i >= kWarmUp) {
      live_ms.push_back(*a);
      polling_ms.push_back(*b);
    }
  }
  running = false;
  poller.join();
  live.core->stop_realtime();
  live.core.reset();
  polling.core.reset();
  saver.reset();
  ::close(served->to);
  int status = 0;
  ::waitpid(served->pid, &status, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double l50 = percentile(live_ms, 0.5), l95 = percentile(live_ms, 0.95);
  const double p50 = percentile(polling_ms, 0.5), p95 = percentile(polling_ms, 0.95);
  std::printf("saved on A until readable on B, 64 KiB, %d saves each\n", rounds);
  std::printf("  B through its realtime loop: p50 %.1f ms, p95 %.1f ms\n", l50, l95);
  std::printf("  B polling every 100 ms:      p50 %.1f ms, p95 %.1f ms\n", p50, p95);
  std::printf("ratio p50 %.2fx, p95 %.2fx (goal: at most 1.5x, and under 1000 ms)\n", l50 / p50,
              l95 / p95);
  return 0;
}
