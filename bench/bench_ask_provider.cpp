// A provider's answer streamed through the own-key road's exchange. A timed
// command, not a Google Benchmark.
//
// 100,000 Anthropic text deltas (about 10 MB of event stream) from the
// service double on 127.0.0.1 (in a forked child) go through
// `AskEngine::stream_events` and `parse_anthropic_event`, each event
// delivered to a counting sink on a ThreadMainExecutor and waited for, as a
// turn's worker does; against `curl -sN` of the same stream piped into
//   jq -Rc 'select(startswith("data:"))|.[5:]|fromjson'
// Goal: at most 2x the pipeline's time.
//
// Options: --rounds N (default 5); figures are the best of the rounds.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_child.hpp"
#include "bench_util.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/provider_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using A = ostravane_testing::ProviderRoutes::Anthropic;
// Together with the text size this fixes what a full stream must deliver: 100,000 events and
// 100,000 * 24 = 2,400,000 bytes of text.
constexpr std::size_t kDeltas = 100000;
constexpr std::size_t kTextBytes = 24;

std::string event_stream() {
  std::string out = A::message_start() + A::text_start(0);
  // Room for 11,000,000 bytes up front, so that appending the deltas does not keep reallocating
  // and copying a growing string.
  out.reserve(kDeltas * 110);
  const std::string piece(kTextBytes, 'w');
  for (std::size_t i = 0; i < kDeltas; ++i) out += A::text_delta(0, piece);
  // Closes the block and the message opened at the top, so the parser sees one complete answer and
  // not a stream cut short.
  out += A::block_stop(0) + A::message_delta("end_turn") + A::message_stop();
  return out;
}

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 2);
  // Built once and held by shared pointer: the handler gives the same bytes to both requests of
  // each round, ours and curl's, without building the stream again.
  auto body = std::make_shared<const std::string>(event_stream());
  // Goes to stderr, which keeps it apart from the figures on stdout.
  std::fprintf(stderr, "stream of %zu bytes\n", body->size());
  service.on("POST", "/v1/messages", [body](const ostravane_testing::LoggedRequest&) {
    ostravane_testing::Reply reply;
    reply.status = 200;
    reply.headers.push_back({"Content-Type", "text/event-stream"});
    reply.shared_body = body;
    return reply;
  });
  ostravane_bench::hand_over_and_serve(out, in, service.base_url());
}

// Times one whole stream and returns its seconds. Building the request comes before the clock
// starts; a failed or incomplete stream ends the program, so no bad time reaches the minimum.
double stream_once(ostravane_platform::HttpClient& http, const std::string& base) {
  auto request = ostravane_app::AskEngine::provider_request(
      QUrl(QString::fromStdString(base + "/v1/messages")), {{"x-api-key", "bench-key"}},
      json{{"model", "m"}, {"stream", true}});
  if (!request) std::exit(1);
  std::size_t events = 0, bytes = 0;  // on the main executor's thread only
  const ostravane_app::AskSink sink = [&](const ostravane_app::AskEvent& event) {
    ++events;
    // std::get throws if the event holds anything but Text, so the frames that open and close the
    // message must not reach this sink as events of their own.
    bytes += std::get<ostravane_app::AskEvent::Text>(event.value).text.size();
  };
  // A fresh parser state for each stream, so nothing carries over from the round before. The
  // parser lambda holds it by reference, and it outlives the call.
  ostravane_app::AskEngine::AnthropicState state;
  const auto t0 = Steady::now();
  auto result = ostravane_app::AskEngine::stream_events(
      *request, [] { return false; },
      [&state](const std::string& name, const json& event) {
        return ostravane_app::AskEngine::parse_anthropic_event(name, event, state);
      },
      [&sink](const ostravane_app::AskEvent& event) {
        ostravane_app::AskEngine::deliver_on_main(event, sink);
      },
      &http);
  const double s = ostravane_bench::seconds_since(t0);
  // Both counts are needed: two deltas merged into one event would keep the 2,400,000 bytes but
  // give 99,999 events, while a shortened text would keep the events and lose bytes.
  if (!result || events != kDeltas || bytes != kDeltas * kTextBytes) {
    std::cerr << "stream failed: "
              << (result ? "wrong count " + std::to_string(events)
                         : ostravane_app::shown_text(result.error()))
              << "\n";
    std::exit(1);
  }
  return s;
}

// The measured time includes starting the shell, curl and jq. jq takes each line raw, keeps those
// that start with "data:", cuts these five characters and parses the rest; the output is thrown
// away so that no terminal slows it.
double pipeline_once(const std::string& base) {
  const std::string cmd =
      "curl -sN -X POST -H 'content-type: application/json' -H 'x-api-key: bench-key' "
      "-d '{\"model\":\"m\",\"stream\":true}' " +
      base + "/v1/messages | jq -Rc 'select(startswith(\"data:\"))|.[5:]|fromjson' > /dev/null";
  const auto t0 = Steady::now();
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "curl | jq failed\n";
    std::exit(1);
  }
  return ostravane_bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  // Stopping one short of the end guarantees a value after the option. A value of 0, or one that
  // is not a number, becomes 1 round.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // The fork comes before the executor and the HTTP client are made, because a forked child keeps
  // only the thread that called fork.
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const std::string base = ostravane_bench::read_all(served->from);

  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  // Must be in place before the first round, since stream_once delivers its events through the
  // main executor. The one it replaces is kept and put back at the end.
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_platform::HttpClient http;
  // Start values far above any real time, so the first round replaces them.
  double streamed = 1e9, pipeline = 1e9;
  // Both sides run in every round, so a slow spell of the machine is likely to touch both.
  for (int r = 0; r < rounds; ++r) {
    streamed = std::min(streamed, stream_once(http, base));
    pipeline = std::min(pipeline, pipeline_once(base));
  }
  std::printf("100,000 Anthropic text deltas, each delivered and waited for; best of %d\n", rounds);
  std::printf("  stream_events + parser   %7.3f s\n", streamed);
  std::printf("  curl -sN | jq            %7.3f s\n", pipeline);
  std::printf("  ratio (stream / pipeline) %.2f (goal <= 2)\n", streamed / pipeline);

  // By now each event has been waited for, so stopping the executor drops none.
  main->stop();
  ostravane_platform::MainExecutor::install(before);
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  return 0;
}
