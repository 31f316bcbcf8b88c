// Opening files through the file provider extension. A timed command, not a
// Google Benchmark.
//
// ProviderHost calls FileProviderExtension over the real core (OstravaneCore
// over libostravane_core.so, signed in through the token store on the file
// backend); the service double and its block gateway run in a forked child
// that holds the chunks.
//
//   1. Opening a warm file (every chunk cached, the file assembled once
//      before) with `fetch_contents`: the core's assembly checked and the
//      copy to the temporary URL, which the host then keeps; against
//      `cp --reflink=auto` of the core's assembled file followed by `sync`.
//      Goal: at most 1.5x.
//   2. The first 1 MiB of a cold file (no chunk of it here) with
//      `fetch_partial_contents`: a download ticket and the first chunk;
//      against `curl --range` of the same bytes from the gateway's files
//      route with a ticket had beforehand. Goal: at most 3x. Each round reads
//      a file of its own, whose first chunk no other file has.
//
// Options: --rounds N (default 3), --mib N (the files' size, default 1024;
// the warm case needs about four times that on the temporary folder's disk).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_child.hpp"
#include "bench_extension.hpp"
#include "bench_util.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kChunk = 2 << 20;
constexpr std::int64_t kRange = 1 << 20;

int g_rounds = 3;
std::size_t g_mib = 1024;

using File = ostravane_bench::ChunkedFile;

struct Setup {
  std::string base;
  std::string gateway;
  std::string space;
  File warm;
  std::vector<File> cold;
};

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::Gateway gateway(service, api);
  std::mt19937_64 rng(11);
  const std::size_t chunks = std::max<std::size_t>(1, g_mib / 2);
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < chunks; ++i)
    hashes.push_back(gateway.store(ostravane_bench::random_bytes(rng, kChunk)));

  const std::string space = model.add_space("Bench");
  auto add_file = [&](const std::string& name, int n, const std::vector<std::string>& manifest) {
    return ostravane_bench::add_chunked_file(model, gateway, space, name, n, manifest);
  };
  std::ostringstream setup;
  setup << service.base_url() << '\n' << gateway.url() << '\n' << space << '\n';
  const File warm = add_file("Warm.mov", 0, hashes);
  setup << warm.node << ' ' << warm.version << '\n';
  // The cold files share every chunk but their first.
  for (int r = 0; r < g_rounds; ++r) {
    auto manifest = hashes;
    manifest[0] = gateway.store(ostravane_bench::random_bytes(rng, kChunk));
    const File cold = add_file("Cold " + std::to_string(r) + ".mov", r + 1, manifest);
    setup << cold.node << ' ' << cold.version << '\n';
  }
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  std::getline(in, s.gateway);
  std::getline(in, s.space);
  in >> s.warm.node >> s.warm.version;
  File f;
  while (in >> f.node >> f.version) s.cold.push_back(f);
  return s;
}

double run(const std::string& command) {
  const auto start = Steady::now();
  const int rc = std::system(command.c_str());
  const double took = ostravane_bench::seconds_since(start);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") g_rounds = std::max(1, std::stoi(argv[i + 1]));
    if (std::string(argv[i]) == "--mib") g_mib = std::stoul(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = read_setup(served->from);
  ostravane_bench::check(s.cold.size() == static_cast<std::size_t>(g_rounds), "set-up");

  const ostravane_bench::ExtensionProcess process(s.base);

  ostravane_testing::TempDir root("ostravane-bench-fp-contents");
  auto host = op::ProviderHost::start(
      {root.path(), ostravane_fileprovider::FileProviderExtension::factory(),
       std::chrono::minutes(10),
       [](const std::string& breach) { std::cerr << "breach: " << breach << '\n'; }});
  std::promise<std::expected<void, op::ProviderError>> added;
  host->add(op::Domain{op::DomainIdentifier(s.space), "Bench"},
            [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
  ostravane_bench::check(added.get_future().get().has_value(), "domain");
  const op::DomainIdentifier domain(s.space);
  // The space's nodes, once.
  ostravane_bench::check(host->list(domain, op::ItemIdentifier::root_container()).has_value(),
                         "listing");

  // 1. The warm file: one open to fill the cache, then the assembled file
  // the core keeps, as a second extension object's core gives its path.
  ostravane_bench::check(host->fetch_contents(domain, op::ItemIdentifier(s.warm.node)).has_value(),
                         "first open");
  auto reader = ostravane_fileprovider::FileProviderExtension::make(
      op::Domain{op::DomainIdentifier(s.space), "Bench"});
  ostravane_bench::check(reader->session() != nullptr, "reader");
  boost::asio::thread_pool pool(1);
  auto assembled = boost::asio::co_spawn(pool,
                                         reader->session()->core().materialize_for_app(
                                             s.warm.node, std::nullopt, std::nullopt, nullptr),
                                         boost::asio::use_future)
                       .get();
  ostravane_bench::check(assembled.has_value(), "assembled path");
  const fs::path copy = root.path() / "cp-copy";
  std::vector<double> ours, theirs;
  for (int r = 0; r < g_rounds; ++r) {
    const auto start = Steady::now();
    auto fetched = host->fetch_contents(domain, op::ItemIdentifier(s.warm.node));
    ours.push_back(ostravane_bench::seconds_since(start));
    ostravane_bench::check(fetched.has_value() && fs::file_size(fetched->file) ==
                                                      std::max<std::size_t>(1, g_mib / 2) * kChunk,
                           "warm open");
    const double cp = run("cp --reflink=auto '" + *assembled + "' '" + copy.string() + "' && sync");
    ostravane_bench::check(cp >= 0, "cp");
    theirs.push_back(cp);
    fs::remove(copy);
  }
  const double open_ours = ostravane_bench::median(ours), open_cp = ostravane_bench::median(theirs);
  std::printf(
      "warm %zu MiB file: fetch_contents %.3f s, cp --reflink=auto + sync %.3f s, "
      "ratio %.2fx (goal <= 1.5x)\n",
      std::max<std::size_t>(1, g_mib / 2) * 2, open_ours, open_cp, open_ours / open_cp);
  std::fflush(stdout);

  // 2. The first MiB of a cold file; curl's ticket is had before it runs.
  const auto reply = ostravane_bench::download_ticket(s.base, s.space, s.cold[0].version);
  const std::string url = s.gateway + "/files/" + s.cold[0].version +
                          "?t=" + ostravane_bench::form_encode(reply["ticket"].get<std::string>());
  const std::string curl =
      "curl -s -f --range 0-" + std::to_string(kRange - 1) + " -o /dev/null '" + url + "'";
  // The route assembles the file on its first request: not timed.
  ostravane_bench::check(run(curl) >= 0, "curl warm-up");
  ours.clear();
  theirs.clear();
  for (int r = 0; r < g_rounds; ++r) {
    const auto start = Steady::now();
    auto read = host->fetch_partial(domain, op::ItemIdentifier(s.cold[r].node), {0, kRange});
    ours.push_back(ostravane_bench::seconds_since(start));
    ostravane_bench::check(read.has_value() && read->data.size() == kRange, "range");
    const double c = run(curl);
    ostravane_bench::check(c >= 0, "curl --range");
    theirs.push_back(c);
  }
  const double range_ours = ostravane_bench::median(ours),
               range_curl = ostravane_bench::median(theirs);
  std::printf(
      "first MiB of a cold %zu MiB file: fetch_partial_contents %.1f ms, curl --range "
      "%.1f ms, ratio %.2fx (goal <= 3x)\n",
      std::max<std::size_t>(1, g_mib / 2) * 2, range_ours * 1000, range_curl * 1000,
      range_ours / range_curl);
  std::fflush(stdout);

  reader.reset();
  host.reset();
  ::close(served->to);
  return 0;
}
