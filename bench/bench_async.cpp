// The host's asynchronous round trip of an operation that does nothing. A
// timed command, not a Google Benchmark.
//
// One call through `coreCallAsync`: the entry (a future of the core's own
// kind whose body answers at once), the poll, the wake-up, the
// continuation's hop to the host's background pool, complete, free, and the
// way back to the awaiting coroutine's executor. Against it, side by side,
// a `std::promise`/`std::future` hand-off between two threads: the caller
// posts to a waiting worker, which fulfils the promise the caller waits on.
// Each round trip is timed on its own; p50 and p99 of both are printed.
// Goal: coreCallAsync's p50 at most 3x the hand-off's.
//
// The core's future machinery is linked in (no library is loaded); the host
// reaches it only through its entry table. Options: --calls N (default
// 100000).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_util.hpp"
#include "future.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/library_entries.hpp"

namespace {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
using namespace ostravane_bindings;

// A body that is ready at its first poll, with nothing.
class Now final : public ostravane_cabi::Body {
 public:
  std::optional<ostravane_cabi::Ready> poll(const ostravane_cabi::Waker&) override {
    return ostravane_cabi::Ready{};
  }
};

// The bench's own entry: a future of the core's template, as every
// asynchronous entry returns one.
std::uint64_t noop_entry() { return ostravane_cabi::CallFuture::make(std::make_unique<Now>()); }

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};
Percentiles percentiles(const std::vector<double>& v) {
  return {ostravane_bench::percentile(v, 0.5), ostravane_bench::percentile(v, 0.99)};
}

asio::awaitable<std::vector<double>> drive_calls(int calls) {
  const EntryTable& e = entries();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Steady::now();
    auto call =
        coreCallAsync([] { return noop_entry(); }, e.ostravane_ffi_future_poll_void,
                      e.ostravane_ffi_future_complete_void, e.ostravane_ffi_future_free_void,
                      &liftNothing, &Converter<FfiError>::lift);
    auto done = co_await std::move(call);
    if (!done) {
      std::fprintf(stderr, "the call failed: %s\n", describe(done.error()).c_str());
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
  }
  co_return micros;
}

std::vector<double> hand_offs(int calls) {
  asio::io_context worker;
  auto guard = asio::make_work_guard(worker);
  std::thread thread([&] { worker.run(); });
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Steady::now();
    std::promise<void> promise;
    auto future = promise.get_future();
    asio::post(worker, [&promise] { promise.set_value(); });
    future.get();
    micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
  }
  guard.reset();
  thread.join();
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = ostravane_bench::calls_arg(argc, argv, 100000);
  use_entries(&library_entries());
  ensureOstravaneFfiInitialized();

  // The awaiting coroutine runs on a thread of its own, as a host's would.
  asio::io_context caller;
  auto guard = asio::make_work_guard(caller);
  std::thread caller_thread([&] { caller.run(); });
  // Warm both paths first.
  asio::co_spawn(caller, drive_calls(1000), asio::use_future).get();
  hand_offs(1000);

  const auto driver =
      percentiles(asio::co_spawn(caller, drive_calls(calls), asio::use_future).get());
  const auto handoff = percentiles(hand_offs(calls));
  guard.reset();
  caller_thread.join();

  std::printf("%d round trips each, microseconds\n", calls);
  std::printf("%-36s %10s %10s\n", "", "p50", "p99");
  std::printf("%-36s %10.2f %10.2f\n", "coreCallAsync (no-op operation)", driver.p50, driver.p99);
  std::printf("%-36s %10.2f %10.2f\n", "std::promise/std::future hand-off", handoff.p50,
              handoff.p99);
  std::printf("p50 ratio %.2fx (goal: at most 3x)\n", driver.p50 / handoff.p50);
  return 0;
}
