// The chat's server road: 100,000 "text" items (about 10 MB) streamed by
// the service double through OstravaneCore::ai_chat into the chat's
// listener (AskEngine::Listener), whose events reach a counting sink on a
// main executor, against `curl -sN` of the same stream with the bearer,
// piped into `jq -Rc 'select(startswith("data:"))|.[5:]|fromjson'`. A
// timed command; the time of the road runs until the last event has been
// applied. Goal: at most 2x the reference.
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
#include <thread>

#include <nlohmann/json.hpp>

// clang-format off
// Before any Qt header: the core's headers use the name "emit".
#include "ostravane_core/core.hpp"
// clang-format on

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_app/ask_engine.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using ostravane_testing::ApiRoutes;
constexpr std::size_t kItems = 100000;

std::string item_stream() {
  std::string out;
  for (std::size_t i = 0; i < kItems; ++i) {
    out += "event: text\ndata: ";
    out += nlohmann::json{{"text", "Piece " + std::to_string(i) +
                                       " of the answer, with some words "
                                       "to read and a little more text here."}}
               .dump();
    out += "\n\n";
  }
  return out;
}

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 2);
  ApiRoutes api(service);
  ostravane_testing::AiRoutes ai(service, api);
  ostravane_testing::Reply reply;
  reply.status = 200;
  reply.headers.push_back({"Content-Type", "text/event-stream"});
  reply.shared_body = std::make_shared<const std::string>(item_stream());
  ai.set_chat(std::move(reply));
  ostravane_bench::hand_over_and_serve(out, in, service.base_url());
}

using ostravane_bench::Quiet;
using ostravane_bench::seconds_since;

double road_once(ostravane_core::OstravaneCore& core,
                 const std::shared_ptr<ostravane_platform::MainExecutor>& main) {
  auto applied = std::make_shared<std::atomic<std::size_t>>(0);
  auto listener = std::make_shared<ostravane_app::AskEngine::Listener>(
      [applied](const ostravane_app::AskEvent&) { applied->fetch_add(1); }, main);
  const auto t0 = Steady::now();
  auto done = core.ai_chat(std::string(), {{"user", "go"}}, std::nullopt, listener, nullptr).wait();
  listener.reset();
  while (applied->load() < kItems) std::this_thread::yield();
  const double s = seconds_since(t0);
  if (!done) {
    std::cerr << "chat failed: " << done.error().to_string() << "\n";
    std::exit(1);
  }
  return s;
}

double reference_once(const std::string& base) {
  const std::string cmd = "curl -sN -f -X POST -H 'Authorization: Bearer " +
                          std::string(ApiRoutes::kAccessToken) +
                          "' -H 'Content-Type: application/json' -d '{\"messages\":[]}' " + base +
                          "/v1/ai/chat | jq -Rc 'select(startswith(\"data:\"))|.[5:]|fromjson' "
                          "> /dev/null";
  const auto t0 = Steady::now();
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "curl | jq failed\n";
    std::exit(1);
  }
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
                   ("ostravane-bench-ask-road-" + std::to_string(::getpid()));
  auto core =
      ostravane_core::OstravaneCore::make(base, dir.string(), store, std::make_shared<Quiet>())
          .value();
  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();

  double road = 1e9, reference = 1e9;
  for (int r = 0; r < rounds; ++r) {
    road = std::min(road, road_once(*core, main));
    reference = std::min(reference, reference_once(base));
  }
  std::printf("%zu text items, best of %d\n", kItems, rounds);
  std::printf("  ai_chat, listener, sink  %7.3f s\n", road);
  std::printf("  curl -sN | jq            %7.3f s\n", reference);
  std::printf("  ratio %.2f (goal <= 2)\n", road / reference);

  core.reset();
  main.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  return 0;
}
