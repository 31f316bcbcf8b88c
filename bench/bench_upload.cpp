// Saving a file through the upload queue against the service double, beside
// chunking alone and the curl command line on the same gateway. A timed
// command, not a Google Benchmark.
//
// Each round writes a fresh random file (1 GiB by default) into the data
// directory's "fp-staging" folder, then times:
//   chunk    `chunk_file` alone;
//   upload   `stage_upload` of the file as an edit: chunking, the upload
//            sessions, every chunk sent, the commit;
//   again    `stage_upload` of the same, unchanged file: chunking, the
//            sessions (nothing missing), the commit;
//   curl     `curl --parallel --parallel-max 8 -T` of the file's chunks
//            (written to files beforehand, untimed) to the same gateway.
// Goals: upload within 1.3× of chunk + curl; again within 1.2× of chunk.
//
// The double runs in a forked child. Options: --mib N (file size, default
// 1024), --rounds N (default 2).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_util.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync_testing/recording_delegate.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using namespace ostravane_sync;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace sample = ostravane_testing::sample;

struct Setup {
  std::string base_url;
  std::string gateway_url;
  std::string ticket;
};

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::Gateway gateway(service, api);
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

// The manifest's chunks as files of their own and a curl config that PUTs
// each to the gateway; the time of the curl run.
double curl_upload(const Setup& s, const fs::path& file,
                   const ostravane_types::manifest::Manifest& m, const fs::path& work) {
  fs::create_directories(work);
  std::ifstream in(file, std::ios::binary);
  std::ofstream config(work / "curl.cfg");
  std::string bytes;
  for (const auto& c : m.chunks) {
    bytes.resize(c.len);
    in.seekg(static_cast<std::streamoff>(c.offset));
    in.read(bytes.data(), c.len);
    const auto name = work / c.hash.to_hex();
    std::ofstream(name, std::ios::binary).write(bytes.data(), c.len);
    config << "url = \"" << s.gateway_url << "/chunks/" << c.hash.to_hex()
           << "?t=" << form_encode(s.ticket) << "\"\n"
           << "upload-file = \"" << name.string() << "\"\n"
           << "output = \"/dev/null\"\n";
  }
  config.close();
  // No "Expect: 100-continue" (the double does not answer it, and curl
  // would wait a second per chunk): the core's transport sends none either.
  const std::string command =
      "curl --no-progress-meter -S -f -H 'Expect:' --parallel --parallel-max 8 -K '" +
      (work / "curl.cfg").string() + "'";
  const auto start = Steady::now();
  const int rc = std::system(command.c_str());
  const double took = seconds_since(start);
  fs::remove_all(work);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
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

  ostravane_testing::TempDir tmp{"ostravane-bench-upload"};
  const fs::path data = tmp / "data";
  fs::create_directories(data / "fp-staging");
  ostravane_runtime::Runtime rt;
  auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  ostravane_apiclient::StoredTokens t;
  t.access_token = ostravane_testing::ApiRoutes::kAccessToken;
  t.refresh_token = ostravane_testing::ApiRoutes::kRefreshToken;
  t.access_expires_at = ostravane_apiclient::now() + 24 * 3600;
  t.user.id = id::UserId::from_str(sample::kUser).value();
  t.device_id = id::DeviceId::from_str(sample::kDevice).value();
  tokens->save(t);
  auto engine = SyncEngine::make(EngineConfig{.data_dir = data},
                                 ostravane_apiclient::ApiClient(rt, setup.base_url, tokens),
                                 std::make_shared<RecordingDelegate>());
  if (!engine) {
    std::cerr << "engine: " << engine.error().to_string() << '\n';
    return 1;
  }
  (*engine)->limits()->upload.set_rate(0);

  const auto space = id::SpaceId::from_str(sample::kSpace).value();
  const auto node = id::NodeId::from_str(sample::kNode).value();
  auto base = id::VersionId::from_str(sample::kVersion).value();
  std::vector<double> chunk, upload, again, curl;
  std::printf("%llu MiB per file, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("round  chunk s  upload s  again s  curl s\n");
  for (int r = 0; r < rounds; ++r) {
    const fs::path file = data / "fp-staging" / ("round-" + std::to_string(r));
    write_random(file, mib << 20, static_cast<unsigned>(r + 1));

    auto start = Steady::now();
    auto manifest = rt.block_on(chunk_file(rt, file));
    chunk.push_back(seconds_since(start));
    if (!manifest) return 2;

    StageRequest req{space, node, std::nullopt, std::nullopt, file, base, std::nullopt};
    start = Steady::now();
    auto sent = rt.block_on(ostravane_sync::stage_upload(*engine, req));
    upload.push_back(seconds_since(start));
    if (!sent || sent->uploaded_bytes != manifest->size) {
      std::cerr << "upload: " << (sent ? "not every byte sent" : sent.error().to_string()) << '\n';
      return 3;
    }
    base = sent->version.id;

    req.base_version_id = base;
    start = Steady::now();
    auto unchanged = rt.block_on(ostravane_sync::stage_upload(*engine, req));
    again.push_back(seconds_since(start));
    if (!unchanged || unchanged->uploaded_bytes != 0) {
      std::cerr << "again: " << (unchanged ? "bytes sent" : unchanged.error().to_string()) << '\n';
      return 4;
    }
    base = unchanged->version.id;

    curl.push_back(curl_upload(setup, file, *manifest, tmp / "curl"));
    if (curl.back() < 0) return 5;
    fs::remove(file);
    std::printf("%5d  %7.2f  %8.2f  %7.2f  %6.2f\n", r, chunk.back(), upload.back(), again.back(),
                curl.back());
  }
  const double ref = median(chunk) + median(curl);
  std::printf("upload / (chunk + curl): %.2f (goal <= 1.3)\n", median(upload) / ref);
  std::printf("again / chunk:           %.2f (goal <= 1.2)\n", median(again) / median(chunk));
  std::printf("upload: %.0f MiB/s; chunk: %.0f MiB/s; curl: %.0f MiB/s\n",
              static_cast<double>(mib) / median(upload), static_cast<double>(mib) / median(chunk),
              static_cast<double>(mib) / median(curl));
  ::close(to_child[1]);
  return 0;
}
