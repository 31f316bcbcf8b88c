// The content reads through the core object, beside the command-line tools
// and plain libcurl. A timed command, not a Google Benchmark.
//
//   1. Cold `materialize` of a 1 GiB version (512 chunks of 2 MiB) into a
//      fresh data directory, against `curl -o` of the same bytes from the
//      gateway's files route. Goal: at least 0.7x curl's throughput. The
//      peak resident memory of this process and of curl are printed.
//   2. Warm `materialize`: the same version with every chunk in the cache
//      and the staged file removed, assembled again; against `cp` of the
//      1 GiB file (and `cp` followed by `sync` of the copy, since the staged
//      file is made durable before it gets its name). Goal: at most 2x
//      cp's time.
//   3. A player reading a 100 MiB version forward in 64 KiB `fetch_partial`
//      calls (alignment 4096), each written to its own destination file;
//      against libcurl Range GETs of the same windows from the files route
//      on one kept-alive handle, each window written at its offset. Goals:
//      p50 within 1.5x; the gateway serves at most the size plus one
//      largest chunk, and each chunk once.
//
// The double runs in a forked child with four threads. Options: --rounds N
// (default 3, for 1 and 2).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
using nlohmann::json;

// The value is 64 bits wide, so sizes built on it are too: 512 chunks of 2,097,152 bytes make
// 1,073,741,824.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kBigChunk = 2 * kMiB;
constexpr std::size_t kBigChunks = 512;  // 1 GiB
// A multiple of kStep: 104,857,600 / 65,536 is exactly 1600, so the player's last read ends at the
// clip's end. If either size changes, keep it so, or the coverage check in main asks for bytes
// past the end.
constexpr std::uint64_t kClipSize = 100 * kMiB;
constexpr std::uint64_t kStep = 64 * 1024;

// Fixed ids, so the child can register the versions and the parent can ask for them by name. The
// space and node ids are made in the child and have to travel through the pipe.
const std::string kBigVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0SB1";
const std::string kClipVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0SC1";

// What the child tells the parent, one line per field in this order. `serve` writes the lines and
// `read_setup` reads them, so the three must change together.
struct Setup {
  std::string base;
  std::string space;
  std::string big;  // node ids
  std::string clip;
};

// What the gateway served of the clip's chunks: GET count, bytes, the most
// GETs of one chunk, the largest chunk.
struct Served {
  // `most` counts all successful GETs of a chunk, `most_whole` just those without a complete byte
  // range. Two ranged reads of one chunk therefore give most 2 and most_whole 0.
  std::uint64_t gets = 0, ranged = 0, bytes = 0, most = 0, most_whole = 0, largest = 0;
};

// Runs in the forked child. The double and its models live on this stack frame, which stays in
// place because the last call never returns.
[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::Gateway gateway(service, api);
  std::mt19937_64 rng(11);
  const std::string space = model.add_space("Bench");
  const std::string root = model.root(space);

  std::vector<std::string> big;
  for (std::size_t i = 0; i < kBigChunks; ++i)
    big.push_back(gateway.store(ostravane_bench::random_bytes(rng, kBigChunk)));
  // The version is registered before the node's head is pointed at it. The manifest takes the
  // chunks in the order of `big`, which is the order of the bytes in the file.
  gateway.add_version(space, kBigVersion, gateway.manifest_of(big));
  const std::string big_node = model.create(space, root, "take.mov");
  model.set_head(space, big_node, kBigVersion, kBigChunks * kBigChunk);

  // Chunks of 768 KiB to 1.25 MiB, as content-defined cutting gives them.
  auto clip = std::make_shared<std::map<std::string, std::uint64_t>>();
  // Keeps the chunks in file order for the manifest. The map beside it is sorted by hash and
  // serves to look up a chunk's length.
  std::vector<std::string> clip_hexes;
  for (std::uint64_t at = 0; at < kClipSize;) {
    // The remainder is 0 to 524,287, so a length runs from 786,432 to 1,310,719 bytes.
    std::uint64_t len = 768 * 1024 + rng() % (512 * 1024);
    // Cuts the last chunk to what is left, so the lengths add up to exactly kClipSize and the loop
    // ends there. That chunk may be shorter than 768 KiB.
    len = std::min(len, kClipSize - at);
    clip_hexes.push_back(gateway.store(ostravane_bench::random_bytes(rng, len)));
    (*clip)[clip_hexes.back()] = len;
    at += len;
  }
  gateway.add_version(space, kClipVersion, gateway.manifest_of(clip_hexes));
  const std::string clip_node = model.create(space, root, "clip.mov");
  model.set_head(space, clip_node, kClipVersion, kClipSize);

  ostravane_testing::Gateway* gw = &gateway;
  // Recomputes the totals from the gateway's log at each request. The raw gateway pointer stays
  // valid because this frame never ends; the map is held by the handler's own shared pointer.
  service.on("GET", "/bench/clip-served", [gw, clip](const ostravane_testing::LoggedRequest&) {
    Served s;
    std::map<std::string, std::uint64_t> per_chunk, whole;
    for (const auto& hit : gw->hits()) {
      auto it = clip->find(hit.hash);
      // Leaves out other methods, chunks that are not the clip's, and answers outside 2xx. Integer
      // division keeps both 200 and 206, as each gives 2.
      if (hit.method != "GET" || it == clip->end() || hit.status / 100 != 2) continue;
      ++s.gets;
      s.most = std::max(s.most, ++per_chunk[hit.hash]);
      std::uint64_t a = 0, b = 0;
      // Both ends must be read for the hit to count as ranged; otherwise the chunk's full length
      // is added below.
      if (hit.ranged() && std::sscanf(hit.range.c_str(), "bytes=%lu-%lu", &a, &b) == 2) {
        ++s.ranged;
        // The range's end is inclusive and may lie past the chunk. For a chunk of 800,000 bytes,
        // bytes=786432-851967 counts as 800,000 - 786,432 = 13,568.
        s.bytes += std::min(b + 1, it->second) - a;
      } else {
        s.most_whole = std::max(s.most_whole, ++whole[hit.hash]);
        s.bytes += it->second;
      }
    }
    // Taken over all the clip's chunks, served or not, since main uses it as the allowance on top
    // of the clip's size.
    for (const auto& [hash, len] : *clip) s.largest = std::max(s.largest, len);
    return ostravane_testing::Reply::json(200, json{{"gets", s.gets},
                                                    {"ranged", s.ranged},
                                                    {"bytes", s.bytes},
                                                    {"most", s.most},
                                                    {"most_whole", s.most_whole},
                                                    {"largest", s.largest}});
  });

  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << big_node << '\n' << clip_node << '\n';
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

// Blocks until the child closes its end, which it does after storing all content, so on return the
// double is ready. If the child dies early the fields stay empty.
Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  std::getline(in, s.space);
  std::getline(in, s.big);
  std::getline(in, s.clip);
  return s;
}

// ---- The host's side ---------------------------------------------------------------

using ostravane_bench::Quiet;
using ostravane_bench::Store;

// Makes a core on `dir` and pulls the space before returning it. Callers start their clocks
// afterwards, so neither the set-up nor the pull is in the timings. A failure ends the process,
// which also closes the pipe that keeps the child serving.
std::shared_ptr<ostravane_core::OstravaneCore> core_at(const Setup& s, const fs::path& dir) {
  using ostravane_testing::ApiRoutes;
  auto store = ostravane_bench::signed_in_store();
  auto core =
      ostravane_core::OstravaneCore::make(s.base, dir.string(), store, std::make_shared<Quiet>());
  if (!core) {
    std::cerr << "core: " << core.error().to_string() << '\n';
    std::exit(1);
  }
  if (auto pulled = (*core)->pull(s.space).wait(); !pulled) {
    std::cerr << "pull: " << pulled.error().to_string() << '\n';
    std::exit(1);
  }
  return *core;
}

// libcurl's write callback. It must return the number of bytes it was given, as any other count
// aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request with a kept handle; the body, empty on failure.
std::string http(CURL* curl, const std::string& url, const std::string* post = nullptr) {
  // The handle keeps pointers to this local string and to the header list freed below. Whoever
  // uses the handle next must set both options again, as the range reads in main do.
  std::string body;
  const std::string bearer =
      std::string("Authorization: Bearer ") + ostravane_testing::ApiRoutes::kAccessToken;
  curl_slist* headers = curl_slist_append(nullptr, bearer.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Makes a status of 400 or above a failed transfer, so an error page is not returned as a body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (post) {
    // libcurl does not copy these bytes, so `post` has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
  } else {
    // Puts a kept handle back to GET after an earlier POST.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(headers);
  return ok ? body : std::string();
}

// "{gateway}/files/{version}?t={ticket}" from a download ticket.
std::string files_url(const Setup& s, const std::string& version) {
  CURL* curl = curl_easy_init();
  const std::string request = json{{"version_id", version}}.dump();
  // With exceptions off, an empty or malformed body gives a discarded value, which the is_object
  // test below turns down.
  auto answer = json::parse(
      http(curl, s.base + "/v1/spaces/" + s.space + "/download-tickets", &request), nullptr, false);
  if (!answer.is_object() || !answer.contains("ticket")) {
    std::cerr << "no download ticket\n";
    std::exit(1);
  }
  const auto ticket = answer["ticket"].get<std::string>();
  // The ticket goes into a query value, so reserved characters in it must be percent-encoded. The
  // result belongs to libcurl and is released with curl_free.
  char* escaped = curl_easy_escape(curl, ticket.c_str(), static_cast<int>(ticket.size()));
  std::string url =
      answer["blockgw_url"].get<std::string>() + "/files/" + version + "?t=" + escaped;
  curl_free(escaped);
  curl_easy_cleanup(curl);
  return url;
}

// Wall time of a shell command, including the shell's own start. A non-zero status gives -1, so
// callers test for a negative time before using it.
double run(const std::string& command) {
  auto start = Steady::now();
  int rc = std::system(command.c_str());
  auto took = std::chrono::duration<double>(Steady::now() - start).count();
  return rc == 0 ? took : -1;
}

using ostravane_bench::seconds_since;

using ostravane_bench::median;

double peak_mib(int who) {
  struct rusage u {};
  ::getrusage(who, &u);
  // Linux reports ru_maxrss in KiB, hence one division by 1024 to get MiB.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  // Options come in pairs, and the bound keeps argv[i + 1] inside the array. Unknown pairs are
  // skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  // Forked before libcurl and the core are set up, because a fork carries over only the calling
  // thread and would copy their state half alive.
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = read_setup(served->from);
  // The clip's id is the last line sent, so if it is there the others are too.
  if (s.clip.empty()) return 1;
  curl_global_init(CURL_GLOBAL_ALL);
  ostravane_testing::TempDir dir("ostravane-bench-content");
  const double big_size = static_cast<double>(kBigChunks * kBigChunk);
  // The peak never falls during a process's life, so the baseline has to be read before the first
  // run.
  const double start_rss = peak_mib(RUSAGE_SELF);

  // ---- 1 and 2. Materialising 1 GiB, cold and warm ---------------------------------
  {
    // Fetched once, outside the timed commands, so curl's rate does not include getting the
    // ticket.
    const std::string big_url = files_url(s, kBigVersion);
    std::vector<double> cold, curl_rate, warm, cp, cp_sync;
    for (int round = 1; round <= rounds; ++round) {
      // A new data directory for each round, so that the first materialize finds no cached chunks.
      const fs::path data = dir / ("data" + std::to_string(round));
      auto core = core_at(s, data);
      auto start = Steady::now();
      auto path = core->materialize(s.big, std::nullopt).wait();
      const double secs = seconds_since(start);
      if (!path || fs::file_size(*path) != kBigChunks * kBigChunk) {
        std::cerr << "materialize failed: " << (path ? "short file" : path.error().to_string())
                  << '\n';
        return 1;
      }
      cold.push_back(big_size / kMiB / secs);

      const fs::path copy = dir / "curl-copy";
      // With -f an HTTP error gives a non-zero exit, which `run` reports as -1.
      const double t =
          run("curl -s -f --no-progress-meter -o '" + copy.string() + "' '" + big_url + "'");
      if (t < 0 || fs::file_size(copy) != kBigChunks * kBigChunk) return 1;
      curl_rate.push_back(big_size / kMiB / t);
      fs::remove(copy);

      // Warm: every chunk in the cache, the staged file gone.
      fs::remove(*path);
      start = Steady::now();
      auto again = core->materialize(s.big, std::nullopt).wait();
      warm.push_back(seconds_since(start));
      if (!again || fs::file_size(*again) != kBigChunks * kBigChunk) return 1;
      const std::string cp_copy = (dir / "cp-copy").string();
      const double c = run("cp '" + *again + "' '" + cp_copy + "'");
      if (c < 0) return 1;
      cp.push_back(c);
      fs::remove(cp_copy);
      // The staged file is made durable before it gets its name; so here.
      const double d = run("cp '" + *again + "' '" + cp_copy + "' && sync '" + cp_copy + "'");
      if (d < 0) return 1;
      cp_sync.push_back(d);
      fs::remove(cp_copy);
      std::printf(
          "  round %d: cold materialize %.0f MiB/s   curl -o %.0f MiB/s   warm materialize %.2f s"
          "   cp %.2f s   cp + sync %.2f s\n",
          round, cold.back(), curl_rate.back(), warm.back(), cp.back(), cp_sync.back());
      // The core is let go before the directory it works in is deleted.
      core.reset();
      fs::remove_all(data);
    }
    std::printf("materialize of 1 GiB (512 chunks of 2 MiB), loopback double, median of %d\n",
                rounds);
    std::printf(
        "  cold: %.0f MiB/s   curl -o from the files route: %.0f MiB/s   ratio %.2f"
        " (goal >= 0.70)\n",
        median(cold), median(curl_rate), median(cold) / median(curl_rate));
    std::printf("  peak RSS: this process %.0f MiB (%.0f MiB before the runs), curl %.0f MiB\n",
                peak_mib(RUSAGE_SELF), start_rss, peak_mib(RUSAGE_CHILDREN));
    std::printf(
        "  warm: %.2f s   cp: %.2f s   ratio %.2f (goal <= 2)   cp + sync of the copy:"
        " %.2f s   ratio %.2f\n",
        median(warm), median(cp), median(warm) / median(cp), median(cp_sync),
        median(warm) / median(cp_sync));
  }

  // ---- 3. A player reading 100 MiB forward --------------------------------------------
  {
    const fs::path data = dir / "player";
    auto core = core_at(s, data);
    std::vector<double> mine;
    std::vector<ostravane_ffi::FfiRange> windows;
    const fs::path dests = dir / "windows";
    fs::create_directories(dests);
    for (std::uint64_t offset = 0; offset < kClipSize; offset += kStep) {
      const fs::path dest = dests / std::to_string(offset / kStep);
      auto start = Steady::now();
      auto got =
          core->fetch_partial(s.clip, std::nullopt, offset, kStep, 4096, dest.string()).wait();
      mine.push_back(seconds_since(start) * 1e3);
      // The answer may be wider than the request but must cover it: for offset 65,536 it has to
      // start at or before that and reach at least 131,072.
      if (!got || got->location > offset || got->location + got->length < offset + kStep) {
        std::cerr << "fetch_partial failed at " << offset << '\n';
        return 1;
      }
      // Kept so that libcurl later asks for the windows actually delivered, not the 64 KiB
      // requested.
      windows.push_back(*got);
      fs::remove(dest);
    }
    CURL* curl = curl_easy_init();
    // Asked before the reference reads, so nothing they cause at the gateway enters the counts.
    // This name hides the child's handle until the block ends.
    auto served = json::parse(http(curl, s.base + "/bench/clip-served"), nullptr, false);

    const std::string clip_url = files_url(s, kClipVersion);
    std::vector<double> theirs;
    const fs::path dest = dests / "curl";
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, clip_url.c_str());
    // Drops the pointer to the header list that `http` has freed. The ticket in the URL takes the
    // place of the bearer header.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (const auto& w : windows) {
      // HTTP ranges include their last byte: location 0 and length 65,536 give 0-65535.
      const std::string range =
          std::to_string(w.location) + "-" + std::to_string(w.location + w.length - 1);
      body.clear();
      auto start = Steady::now();
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      // The size check also catches a server that ignores the range and sends the whole file.
      if (curl_easy_perform(curl) != CURLE_OK || body.size() != w.length) return 1;
      const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // The file is extended to the window's end and the bytes go at their own offset, leaving a
      // hole before them. The write is timed because fetch_partial also writes its destination.
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(w.location + w.length)) != 0 ||
          ::pwrite(fd, body.data(), body.size(), static_cast<off_t>(w.location)) !=
              static_cast<ssize_t>(body.size())) {
        return 1;
      }
      ::close(fd);
      theirs.push_back(seconds_since(start) * 1e3);
    }
    curl_easy_cleanup(curl);

    double mean_window = 0;
    for (const auto& w : windows) mean_window += static_cast<double>(w.length);
    // Divides by the count and by the bytes in a MiB at once, turning the sum into a mean in MiB.
    mean_window /= static_cast<double>(windows.size()) * kMiB;
    std::printf("a player reading 100 MiB forward in %zu fetch_partial calls of 64 KiB\n",
                windows.size());
    std::printf(
        "  p50: fetch_partial %.3f ms   libcurl Range GET of the same window %.3f ms"
        "   ratio %.2f (goal <= 1.5); mean window %.2f MiB\n",
        median(mine), median(theirs), median(mine) / median(theirs), mean_window);
    // If the request for the counts failed, this is no object and just the gateway line is left
    // out.
    if (served.is_object()) {
      const double bytes = served["bytes"].get<double>();
      const double limit = static_cast<double>(kClipSize) + served["largest"].get<double>();
      std::printf(
          "  gateway: %.0f GETs (%.0f of them ranged), %.2f MiB served (goal <= %.2f"
          " MiB), most GETs of one chunk %d, of them whole %d (goal 1)\n",
          served["gets"].get<double>(), served["ranged"].get<double>(), bytes / kMiB, limit / kMiB,
          served["most"].get<int>(), served["most_whole"].get<int>());
    }
  }
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  curl_global_cleanup();
  return 0;
}
