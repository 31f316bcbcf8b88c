// The chat's MCP client on a large event-stream reply. A timed command, not
// a Google Benchmark.
//
// `AskMCP::send` (request id 3) reads an 8 MiB text/event-stream reply of
// 2,000 "data:" lines, the one carrying id 3 last, from the service double
// on 127.0.0.1 (in a forked child), against `curl -s` of the same reply
// piped into
//   jq -Rc 'select(startswith("data:"))|.[5:]|fromjson?|select(.id==3)'
// Goal: at most 1.5x the pipeline's time.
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
#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_testing/service_double.hpp"

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
constexpr std::size_t kLines = 2000;
constexpr std::size_t kBytes = std::size_t{8} << 20;
constexpr int kId = 3;

// 2,000 "data:" lines of other ids, each with a tool text, the last one the
// reply to request 3; 8 MiB in all.
std::string event_stream() {
  const std::size_t per_line = kBytes / kLines;
  std::string out;
  out.reserve(kBytes + 4096);
  for (std::size_t i = 0; i < kLines; ++i) {
    const bool last = i + 1 == kLines;
    json reply = {
        {"jsonrpc", "2.0"},
        {"id", last ? kId : static_cast<int>(1000 + i)},
        {"result",
         {{"content", json::array({{{"type", "text"}, {"text", ""}}})}, {"isError", false}}}};
    const std::size_t frame = std::string("data: ").size() + reply.dump().size() + 2;
    reply["result"]["content"][0]["text"] =
        std::string(per_line > frame ? per_line - frame : 0, last ? 'y' : 'x');
    out += "data: " + reply.dump() + "\n\n";
  }
  return out;
}

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 2);
  auto body = std::make_shared<const std::string>(event_stream());
  service.on("POST", "/mcp", [body](const ostravane_testing::LoggedRequest& req) {
    json message = json::parse(req.body, nullptr, false);
    if (message.is_object() && message.value("method", "") == "warm") {
      return ostravane_testing::Reply::json(200, {{"jsonrpc", "2.0"}, {"result", json::object()}});
    }
    ostravane_testing::Reply reply;
    reply.status = 200;
    reply.headers.push_back({"Content-Type", "text/event-stream"});
    reply.shared_body = body;
    return reply;
  });
  ostravane_bench::hand_over_and_serve(out, in, service.base_url());
}

double send_once(ostravane_platform::HttpClient& http, const std::string& base) {
  ostravane_app::AskMCP client(
      ostravane_app::AskAccess{.mcp_url = QUrl(QString::fromStdString(base + "/mcp")),
                               .token = "bench-token",
                               .scope = {}},
      &http);
  // Ids 1 and 2 on small replies; the timed request carries id 3.
  for (int i = 0; i < 2; ++i) {
    if (!client.send("warm", json::object())) {
      std::cerr << "warm-up failed\n";
      std::exit(1);
    }
  }
  const auto t0 = Steady::now();
  auto result = client.send("tools/call", {{"name", "read_text"}});
  const double s = ostravane_bench::seconds_since(t0);
  if (!result || (*result)["content"][0]["text"].get_ref<const std::string&>().front() != 'y') {
    std::cerr << "send failed: "
              << (result ? "wrong reply" : ostravane_app::shown_text(result.error())) << "\n";
    std::exit(1);
  }
  return s;
}

double pipeline_once(const std::string& base) {
  const std::string cmd =
      "curl -s -X POST -H 'content-type: application/json' "
      "-H 'accept: application/json, text/event-stream' -H 'authorization: Bearer bench-token' "
      "-d '{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{}}' " +
      base +
      "/mcp | jq -Rc 'select(startswith(\"data:\"))|.[5:]|fromjson?|select(.id==3)' "
      "> /dev/null";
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
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const std::string base = ostravane_bench::read_all(served->from);

  ostravane_platform::HttpClient http;
  double send = 1e9, pipeline = 1e9;
  for (int r = 0; r < rounds; ++r) {
    send = std::min(send, send_once(http, base));
    pipeline = std::min(pipeline, pipeline_once(base));
  }
  std::printf("8 MiB event stream, 2,000 data lines, the reply last; best of %d\n", rounds);
  std::printf("  AskMCP::send   %7.3f s\n", send);
  std::printf("  curl -s | jq   %7.3f s\n", pipeline);
  std::printf("  ratio (send / pipeline) %.2f (goal <= 1.5)\n", send / pipeline);

  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  return 0;
}
