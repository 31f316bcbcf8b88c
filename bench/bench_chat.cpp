// The AI chat turn's streamed reply. A timed command, not a Google
// Benchmark.
//
//   1. `ai_chat` reading a 64 MiB event stream (1 KiB "text" events) from
//      the service double to a listener that only counts, against
//      `curl -N` reading the same stream from the same route to /dev/null.
//      Goal: at least 0.5x curl's throughput.
//   2. The event reader fed one byte at a time, 1 MiB against 4 MiB, in two
//      shapes: small events, and one event that ends only at the end (the
//      case a rescan per piece would make quadratic). Goal: 4 MiB takes
//      about 4x the time of 1 MiB (linear).
//
// The double runs in a forked child. Options: --rounds N (default 3).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_core/event_stream.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_types/json.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using ostravane_testing::ApiRoutes;
constexpr double kMiB = 1 << 20;
constexpr std::size_t kStream = 64 << 20;

// "event: text\ndata: {"t":"xxxx"}\n\n", each 1 KiB, up to `total` bytes.
std::string event_stream(std::size_t total, std::size_t event_size) {
  const std::string head = "event: text\ndata: {\"t\":\"";
  const std::string tail = "\"}\n\n";
  std::string one = head + std::string(event_size - head.size() - tail.size(), 'x') + tail;
  std::string out;
  out.reserve(total);
  while (out.size() + one.size() <= total) out += one;
  return out;
}

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 2);
  ApiRoutes api(service);
  ostravane_testing::AiRoutes ai(service, api);
  ostravane_testing::Reply reply;
  reply.status = 200;
  reply.headers.push_back({"Content-Type", "text/event-stream"});
  reply.shared_body = std::make_shared<const std::string>(event_stream(kStream, 1024));
  ai.set_chat(std::move(reply));
  ostravane_bench::hand_over_and_serve(out, in, service.base_url());
}

using ostravane_bench::Quiet;
using ostravane_bench::Store;

class Counter final : public ostravane_ffi::FfiChatListener {
 public:
  void on_event(std::string_view, std::string_view data) override {
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(data.size(), std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

using ostravane_bench::seconds_since;

double chat_once(ostravane_core::OstravaneCore& core) {
  auto listener = std::make_shared<Counter>();
  auto t0 = Steady::now();
  auto done = core.ai_chat(std::nullopt, {{"user", "go"}}, std::nullopt, listener, nullptr).wait();
  const double s = seconds_since(t0);
  if (!done || listener->events.load() != kStream / 1024) {
    std::cerr << "chat failed: " << (done ? "short" : done.error().to_string()) << "\n";
    std::exit(1);
  }
  return s;
}

double curl_once(const std::string& base) {
  const std::string cmd = "curl -N -s -f -o /dev/null -X POST -H 'Authorization: Bearer " +
                          std::string(ApiRoutes::kAccessToken) +
                          "' -H 'Content-Type: application/json' -d '{\"messages\":[]}' " + base +
                          "/v1/ai/chat";
  auto t0 = Steady::now();
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "curl failed\n";
    std::exit(1);
  }
  return seconds_since(t0);
}

// Feeds `bytes` one byte at a time; the seconds taken.
double feed_bytewise(const std::string& bytes, std::size_t* events) {
  ostravane_core::EventStream stream;
  std::size_t n = 0;
  auto t0 = Steady::now();
  for (char c : bytes) {
    stream.push(std::string_view(&c, 1));
    while (auto e = stream.next()) n += e->data.size() > 0;
  }
  *events = n;
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const std::string base = ostravane_bench::read_all(served->from);

  auto store = ostravane_bench::signed_in_store();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostravane-bench-chat-" + std::to_string(::getpid()));
  auto core =
      ostravane_core::OstravaneCore::make(base, dir.string(), store, std::make_shared<Quiet>())
          .value();

  double chat = 1e9, curl = 1e9;
  for (int r = 0; r < rounds; ++r) {
    chat = std::min(chat, chat_once(*core));
    curl = std::min(curl, curl_once(base));
  }
  const double mib = kStream / kMiB;
  std::printf("64 MiB event stream, best of %d\n", rounds);
  std::printf("  ai_chat   %7.3f s  %8.1f MiB/s\n", chat, mib / chat);
  std::printf("  curl -N   %7.3f s  %8.1f MiB/s\n", curl, mib / curl);
  std::printf("  ratio (ai_chat throughput / curl's) %.2f (goal >= 0.5)\n", curl / chat);

  std::printf("event reader, 1-byte pieces, best of %d\n", rounds);
  for (const char* shape : {"1 KiB events", "one event"}) {
    double t[2] = {1e9, 1e9};
    const std::size_t sizes[2] = {std::size_t{1} << 20, std::size_t{4} << 20};
    for (int k = 0; k < 2; ++k) {
      std::string bytes = std::string(shape) == "one event"
                              ? "data: " + std::string(sizes[k] - 8, 'x') + "\n\n"
                              : event_stream(sizes[k], 1024);
      for (int r = 0; r < rounds; ++r) {
        std::size_t events = 0;
        t[k] = std::min(t[k], feed_bytewise(bytes, &events));
      }
    }
    std::printf("  %-13s 1 MiB %7.3f s   4 MiB %7.3f s   ratio %.2f (linear: 4)\n", shape, t[0],
                t[1], t[1] / t[0]);
  }

  core.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  return 0;
}
