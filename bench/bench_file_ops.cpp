// A new file and a small edit of it through the core object's file
// operations against the service double, beside the command-line tools on
// the same gateway. A timed command, not a Google Benchmark.
//
// Each round writes a fresh random file (256 MiB by default) into the data
// directory's "fp-staging" folder, then times:
//   create   `create_file` with the file as its content: the node, the
//            chunking, the upload sessions, every chunk sent, the commit;
//   tools    `b3sum` of the file plus `curl -T` of the whole file to the
//            gateway under that hash (one PUT), the same bytes hashed and
//            sent once;
//   resave   `save_content` of the file with one byte in its middle
//            changed, on the version the create made.
// Goals: create at least 0.6× the tools' speed; the re-save sends at most
// two chunks of the largest size (bytes counted at the double) and takes
// under a quarter of the create's time.
//
// The double runs in a forked child. Options: --mib N (file size, default
// 256), --rounds N (default 2).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_sync/fastcdc.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace sample = ostravane_testing::sample;

struct Setup {
  std::string base_url;
  std::string gateway_url;
  std::string ticket;
};

// The double, and "GET /bench/put-bytes": the body bytes of every chunk PUT
// it has received.
[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::Gateway gateway(service, api);
  service.on("GET", "/bench/put-bytes", [&service](const ostravane_testing::LoggedRequest&) {
    std::uint64_t sum = 0;
    for (const auto& r : service.requests()) {
      if (r.method == "PUT" && r.path.find("/chunks/") != std::string::npos) sum += r.body.size();
    }
    return ostravane_testing::Reply::text(200, std::to_string(sum));
  });
  std::ostringstream setup;
  setup << service.base_url() << '\n' << gateway.url() << '\n' << gateway.issue_ticket() << '\n';
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base_url);
  std::getline(in, s.gateway_url);
  std::getline(in, s.ticket);
  return s;
}

using ostravane_bench::form_encode;

using ostravane_bench::write_random;

using ostravane_bench::seconds_since;

using ostravane_bench::median;

using ostravane_bench::output_of;

// b3sum of the file, then one curl PUT of it under that hash.
double tools_upload(const Setup& s, const fs::path& file) {
  const auto start = Steady::now();
  const std::string sum = output_of("b3sum --no-names '" + file.string() + "'");
  if (sum.size() < 64) return -1;
  const std::string command = "curl --no-progress-meter -S -f -H 'Expect:' -o /dev/null -T '" +
                              file.string() + "' '" + s.gateway_url + "/chunks/" +
                              sum.substr(0, 64) + "?t=" + form_encode(s.ticket) + "'";
  const int rc = std::system(command.c_str());
  return rc == 0 ? seconds_since(start) : -1;
}

std::uint64_t put_bytes(const Setup& s) {
  const std::string text =
      output_of("curl --no-progress-meter -S -f '" + s.base_url + "/bench/put-bytes'");
  return text.empty() ? 0 : std::stoull(text);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 256;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--mib") mib = std::stoull(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  int to_parent[2], to_child[2];
  if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return 1;
  std::fflush(nullptr);
  if (::fork() == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    serve(to_parent[1], to_child[0]);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  const Setup setup = read_setup(to_parent[0]);

  ostravane_testing::TempDir tmp{"ostravane-bench-file-ops"};
  const fs::path data = tmp / "data";
  fs::create_directories(data / "fp-staging");

  // The host's stored session, as the double accepts it.
  struct Store final : ostravane_ffi::FfiTokenStore {
    std::string value;
    std::optional<std::string> load() override { return value; }
    void save(std::optional<std::string_view> v) override { value = v ? std::string(*v) : ""; }
  };
  auto store = std::make_shared<Store>();
  {
    ostravane_core::StoredTokens t;
    t.access_token = ostravane_testing::ApiRoutes::kAccessToken;
    t.refresh_token = ostravane_testing::ApiRoutes::kRefreshToken;
    t.access_expires_at = 4'000'000'000;
    t.user.id = ostravane_types::id::UserId::from_str(sample::kUser).value();
    t.device_id = ostravane_types::id::DeviceId::from_str(sample::kDevice).value();
    store->value = ostravane_types::json::to_text(t);
  }
  auto core = ostravane_core::OstravaneCore::make(setup.base_url, data.string(), store,
                                                  std::make_shared<ostravane_bench::Quiet>());
  if (!core) {
    std::cerr << "core: " << core.error().to_string() << '\n';
    return 1;
  }

  std::vector<double> create, tools, resave;
  std::uint64_t most_resent = 0;
  std::printf("%llu MiB per file, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("round  create s  tools s  resave s  resave sent B\n");
  for (int r = 0; r < rounds; ++r) {
    const fs::path file = data / "fp-staging" / ("up-round-" + std::to_string(r));
    write_random(file, mib << 20, static_cast<unsigned>(r + 1));

    auto start = Steady::now();
    auto made = (*core)
                    ->create_file(sample::kSpace, sample::kRoot, "round-" + std::to_string(r),
                                  file.string())
                    .wait();
    create.push_back(seconds_since(start));
    if (!made || !made->head_version_id) {
      std::cerr << "create: " << (made ? "no version" : made.error().to_string()) << '\n';
      return 2;
    }

    tools.push_back(tools_upload(setup, file));
    if (tools.back() < 0) return 3;

    {  // one byte in the middle
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>((mib << 20) / 2));
      f.put('\x5a');
    }
    const std::uint64_t before = put_bytes(setup);
    start = Steady::now();
    auto saved = (*core)
                     ->save_content(sample::kSpace, made->id, file.string(), *made->head_version_id)
                     .wait();
    resave.push_back(seconds_since(start));
    if (!saved) {
      std::cerr << "resave: " << saved.error().to_string() << '\n';
      return 4;
    }
    const std::uint64_t sent = put_bytes(setup) - before;
    most_resent = std::max(most_resent, sent);
    fs::remove(file);
    std::printf("%5d  %8.2f  %7.2f  %8.2f  %13llu\n", r, create.back(), tools.back(), resave.back(),
                static_cast<unsigned long long>(sent));
  }
  std::printf("create speed / tools speed: %.2f (goal >= 0.6)\n", median(tools) / median(create));
  std::printf("resave bytes sent, most:    %llu (goal <= %zu, two chunks of the largest size)\n",
              static_cast<unsigned long long>(most_resent), 2 * ostravane_sync::fastcdc::kMaxSize);
  std::printf("resave / create time:       %.3f (goal < 0.25)\n", median(resave) / median(create));
  std::printf("create: %.0f MiB/s; tools: %.0f MiB/s\n", static_cast<double>(mib) / median(create),
              static_cast<double>(mib) / median(tools));
  ::close(to_child[1]);
  return 0;
}
