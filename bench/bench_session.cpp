// The session's event bridge: transfer-progress events fired on a core
// thread through DelegateBridge to one observer on the main executor,
// against the same number of bare closures posted to the same executor
// (interleaved rounds, medians; `speed` is the closures' time over the
// bridge's). Then the bridge paced at 2,000 events a second: how long each
// event takes from its firing to its observer.
//   ostravane_bench_session [--rounds N] [--events N] [--seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_bench::median;
using ostravane_bench::seconds_since;
using ostravane_platform::MainExecutor;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// Counts progress events; the one that reaches `expected` sets the promise.
// With `latency` on, each event's `done` is the time it was fired at.
class Counter final : public ostravane_kit::SessionObserver {
 public:
  void expect(std::uint64_t n) {
    count_ = 0;
    expected_ = n;
    done_ = std::promise<void>();
  }
  std::future<void> finished() { return done_.get_future(); }
  void transfer_progress(const std::string&, std::uint64_t done, std::uint64_t) override {
    if (latency_) delays_.push_back(static_cast<double>(now_ns() - done) / 1e6);
    if (++count_ == expected_) done_.set_value();
  }
  bool latency_ = false;
  std::vector<double> delays_;  // ms, written on the main executor only

 private:
  std::uint64_t count_ = 0;
  std::uint64_t expected_ = 0;
  std::promise<void> done_;
};

using ostravane_bench::percentile;

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::uint64_t events = 200'000;
  double paced_seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (arg == "--events") events = std::stoull(argv[i + 1]);
    if (arg == "--seconds") paced_seconds = std::stod(argv[i + 1]);
  }

  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  MainExecutor::install(main);
  ostravane_bindings::FakeCoreMaker maker;
  auto session = ostravane_kit::OstravaneSession::make(
      "http://127.0.0.1:1", std::filesystem::temp_directory_path() / "ostravane-bench-session",
      std::make_shared<ostravane_kit::MemoryTokenStore>(), maker);
  if (!session) {
    std::fprintf(stderr, "no session\n");
    return 1;
  }
  auto observer = std::make_shared<Counter>();
  {
    std::promise<void> added;
    main->post([&] {
      (*session)->add_observer(observer);
      added.set_value();
    });
    added.get_future().wait();
  }
  ostravane_ffi::FfiDelegate& bridge = *maker.made().back().delegate;
  const std::string node = "nod_01HZY3J5W6KQ9X8M2N4P7R0S03";

  std::vector<double> through_bridge;
  std::vector<double> bare;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool run_bridge = (side == 0) == (round % 2 == 0);
      if (run_bridge) {
        observer->expect(events);
        auto finished = observer->finished();
        const auto start = Clock::now();
        std::thread core([&] {
          for (std::uint64_t i = 1; i <= events; ++i) bridge.transfer_progress(node, i, events);
        });
        finished.wait();
        through_bridge.push_back(seconds_since(start));
        core.join();
      } else {
        auto count = std::make_shared<std::uint64_t>(0);
        std::promise<void> done;
        auto finished = done.get_future();
        const auto start = Clock::now();
        std::thread core([&] {
          for (std::uint64_t i = 1; i <= events; ++i) {
            main->post([count, &done, events] {
              if (++*count == events) done.set_value();
            });
          }
        });
        finished.wait();
        bare.push_back(seconds_since(start));
        core.join();
      }
    }
  }
  const double b = median(through_bridge);
  const double c = median(bare);
  std::printf("%llu events, medians of %d rounds\n", static_cast<unsigned long long>(events),
              rounds);
  std::printf("bridge to observer: %.1f ms (%.0f events/s)\n", b * 1e3,
              static_cast<double>(events) / b);
  std::printf("bare closures:      %.1f ms (%.0f closures/s)\n", c * 1e3,
              static_cast<double>(events) / c);
  std::printf("speed: %.2f (goal at least 0.5)\n", c / b);

  // Paced: one event every 500 us from the core thread.
  const auto paced = static_cast<std::uint64_t>(paced_seconds * 2000);
  {
    std::promise<void> set;
    main->post([&] {
      observer->latency_ = true;
      observer->delays_.reserve(paced);
      set.set_value();
    });
    set.get_future().wait();
  }
  observer->expect(paced);
  auto finished = observer->finished();
  std::thread core([&] {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < paced; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(500) * i);
      bridge.transfer_progress(node, now_ns(), paced);
    }
  });
  finished.wait();
  core.join();
  std::vector<double> delays;
  {
    std::promise<void> copied;
    main->post([&] {
      delays = observer->delays_;
      copied.set_value();
    });
    copied.get_future().wait();
  }
  std::printf(
      "paced at 2000/s for %.1f s: %zu events, delay p50 %.3f ms, p99 %.3f ms, max %.3f ms "
      "(goal: every one within 16 ms)\n",
      paced_seconds, delays.size(), percentile(delays, 0.5), percentile(delays, 0.99),
      percentile(delays, 1.0));

  session->reset();
  main->stop();
  MainExecutor::install(nullptr);
  return 0;
}
